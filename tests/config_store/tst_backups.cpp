/*
 * Checks the copies that the config store puts into its backup directory before a save replaces a
 * configuration file. Tests that touch the disk build their own StoreFixture, set the backup
 * switch on it, then either save through the store or ask its backup object for a copy directly,
 * and finally compare directory listings and raw bytes. The error texts, the time stamp and the
 * backup names are tested through free functions, without a store. Parsing a name and building one
 * are held against each other, so a change to the name format has to be made on both sides.
 */
#include "config_store/store_failures.h"
#include "tests/support/store_fixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Slots whose names end in _data fill the table for the slot of the same name, which Qt Test then
// runs once per row. QVERIFY and QCOMPARE return from the slot on failure, so later lines may rely
// on what was checked before them.
class TestBackups : public QObject {
    Q_OBJECT

    static QSet<QByteArray> backupContents(const StoreFixture& fx)
    {
        // A set, because the order of the copies does not matter here. It also merges equal
        // contents, so a test that cares how many copies exist must count the files as well.
        QSet<QByteArray> contents;
        for (const QString& name : fx.entries(QStringLiteral("backup")))
            contents.insert(fx.readBytes(QStringLiteral("backup/") + name));
        return contents;
    }

private slots:
    // Why a backup could not be made, and what the person is told to do about it.
    void backupFailureSaysWhatToDo_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("whatToDo");
        // The advice depends on the kind of failure: the two NoSpace rows expect the call to free
        // disk space, the other rows expect the general call to remove the cause.
        const QString freeSpace = QStringLiteral("Освободите место на диске");
        const QString fix = QStringLiteral("Устраните причину");
        QTest::newRow("disk full") << ENOSPC << int(FailureKind::NoSpace) << "на диске нет места" << freeSpace;
        QTest::newRow("quota used up") << EDQUOT << int(FailureKind::NoSpace) << "превышена дисковая квота"
                                       << freeSpace;
        QTest::newRow("no permission") << EACCES << int(FailureKind::NoAccess) << "нет прав на запись" << fix;
        QTest::newRow("a file named backup")
            << ENOTDIR << int(FailureKind::NotPlainFile) << "на месте каталога backup находится файл" << fix;
        QTest::newRow("backup is a link")
            << ELOOP << int(FailureKind::NotPlainFile) << "каталог backup является ссылкой" << fix;
        QTest::newRow("no descriptor left")
            << EMFILE << int(FailureKind::TooManyFiles) << "открыто слишком много файлов" << fix;
    }

    void backupFailureSaysWhatToDo()
    {
        QFETCH(int, error);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        QFETCH(QString, whatToDo);
        const Failure failure = backupFailure(error);
        QCOMPARE(int(failure.kind), kind);
        QCOMPARE(failure.error, error);
        // The reason has to stand in parentheses and the advice between blanks, so a message that
        // runs its parts together fails even when the words are there.
        QVERIFY2(failure.message.contains(u'(' + reason + u')'), qPrintable(failure.message));
        QVERIFY2(failure.message.contains(u' ' + whatToDo + u' '), qPrintable(failure.message));
        QVERIFY(failure.message.endsWith(QStringLiteral("файл не изменён.")));
    }

    void timestampFormat()
    {
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString stamp = backupTimestamp();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        // The pattern fixes the width of each field, while the parse below refuses values that are
        // no real date or time, such as month 13.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$")).match(stamp).hasMatch(),
            qPrintable(stamp));
        const QDateTime parsed = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        QVERIFY(parsed.isValid());
        // The stamp has no milliseconds, so the lower bound is cut to a whole second too. A start
        // at 10:00:05.700 gives a bound of 10:00:04.700, cut to 10:00:04.000, and the stamp
        // 10-00-05 parses as 10:00:05.000, which lies inside.
        QVERIFY(parsed >= before.addMSecs(-before.time().msec()) && parsed <= after);
    }

    void switchedOffMakesNothing()
    {
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        // The backup switch is not touched here, so this also relies on it being off in a fresh
        // fixture.
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
    }

    void newFileMakesNoCopyAndNoDirectory()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        // There is no c.txt yet, so the save has no old text to keep. The listing must not show an
        // empty backup directory either.
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
    }

    void copyIsByteExactAndNamedWithTheTime()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        // The length is given because the text holds a NUL, which would otherwise end it after
        // four bytes. The lone line feed and the byte 0xFF would show any line-end or character
        // conversion on the way to the copy.
        const QByteArray old("a_b\n\0\xFF", 6);
        fx.writeBytes(QStringLiteral("a_b.txt"), old);
        const QString before = backupTimestamp();
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("a_b"), "new"));
        const QString after = backupTimestamp();

        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        // The 19 characters are the length of a stamp such as 2024-03-05_14-07-09. The pattern
        // leaves no room for a number after it: the first copy of a second carries none.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^a_b_(.{19})\\.txt$")).match(backups.first());
        QVERIFY2(m.hasMatch(), qPrintable(backups.first()));
        // Comparing as strings works because the stamp runs from year to second in zero-padded
        // fields, so text order is time order.
        QVERIFY(m.captured(1) >= before && m.captured(1) <= after);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), old);
        // The saved text gains a CRLF line end, while the copy above keeps the old bytes
        // unchanged.
        QCOMPARE(fx.readBytes(QStringLiteral("a_b.txt")), QByteArray("new\r\n"));
    }

    void rapidSavesKeepEveryOldContent()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        // The first save finds no file and copies nothing; the second copies v1 and the third v2.
        // The saves usually fall within one second, so the copies compete for the same stamped
        // name and neither may be lost.
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v1"));
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v2"));
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v3"));
        QCOMPARE(backupContents(fx), QSet<QByteArray>({"v1\r\n", "v2\r\n"}));
        QCOMPARE(fx.entries(QStringLiteral("backup")).size(), 2);
    }

    void existingBackupIsNeverReplaced()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("c.txt"), "current");
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("backup")));
        // Occupy the names of this second and the next few, so the copy is sure to meet one.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        // Five names cover the current second and the four after it, so a clock tick between here
        // and the backup call still leads to an occupied name.
        for (int s = 0; s < 5; ++s) {
            const QString name =
                QStringLiteral("backup/c_%1.txt").arg(now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
            fx.writeBytes(name, "older");
            taken << name;
        }
        QVERIFY(fx.store.backups().makeConfigFileBackup(QStringLiteral("c")));
        for (const QString& name : taken)
            QCOMPARE(fx.readBytes(name), QByteArray("older"));
        const QStringList all = fx.entries(QStringLiteral("backup"));
        // The five occupied names plus the new copy. Numbering starts at 2, and a plain stamped
        // name cannot match the filter below because its last field follows a hyphen, not an
        // underscore.
        QCOMPARE(all.size(), 6);
        const QStringList extra = all.filter(QRegularExpression(QStringLiteral("_2\\.txt$")));
        QCOMPARE(extra.size(), 1);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + extra.first()), QByteArray("current"));
    }

    void backupKeepsTheFilesPermissionsAndGroup_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherGroup");
        QTest::newRow("group-readable") << 0640 << false;
        QTest::newRow("group-writable") << 0664 << false;
        QTest::newRow("owner only") << 0600 << false;
        QTest::newRow("read-only") << 0444 << false;
        QTest::newRow("another group") << 0640 << true;
    }

    // Colleagues who may read a configuration may read its backups, in a shared directory too.
    void backupKeepsTheFilesPermissionsAndGroup()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherGroup);
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        const QByteArray path = QFile::encodeName(fx.path(QStringLiteral("c.txt")));
        // The group number need not belong to an existing group, since chown takes any number from
        // a privileged process. The uid of -1 leaves the owner as it is.
        const gid_t group = otherGroup ? ::getegid() + 4242 : ::getegid();
        if (otherGroup && ::chown(path.constData(), uid_t(-1), group) != 0)
            QSKIP("giving a file another group needs the right to do so");
        // Sets the mode explicitly, since the mode a file is created with is subject to the umask
        // and chmod is not.
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);

        QVERIFY(fx.store.backups().makeConfigFileBackup(QStringLiteral("c")));

        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        struct stat backup {};
        QVERIFY(::stat(QFile::encodeName(fx.path(QStringLiteral("backup/") + backups.first())).constData(), &backup) ==
                0);
        // The mask drops the file type bits that st_mode also carries: a regular file with 0640
        // reports 0100640, which would never equal the row's mode.
        QCOMPARE(int(backup.st_mode & 07777), mode);
        QCOMPARE(backup.st_gid, group);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), QByteArray("old"));
        // A save (of a file the owner may write) keeps them as well.
        if (!(mode & 0200))
            return;
        // Backups are switched off so that this part looks at the saved file alone. The read-only
        // row, 0444, has returned above because its owner may not write.
        fx.store.settings().setMakeBackups(false);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("new\r\n"));
        struct stat saved {};
        QVERIFY(::stat(path.constData(), &saved) == 0);
        QCOMPARE(int(saved.st_mode & 07777), mode);
        QCOMPARE(saved.st_gid, group);
    }

    void switchIsReadForEveryBackup()
    {
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), "v0");
        fx.store.settings().setMakeBackups(true);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v1"));
        fx.store.settings().setMakeBackups(false);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v2"));
        // Only v0 was replaced while the switch was on. It has no line end because the fixture
        // wrote it raw, and v1 was replaced after the switch went off, so it has no copy.
        QCOMPARE(backupContents(fx), QSet<QByteArray>({"v0"}));
    }

    void backupThatCannotBeMadeStopsTheSave_data()
    {
        // The obstacle is a keyword that the test turns into a setup: "file" and "link" occupy the
        // name backup, and "full" wraps the save itself.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a plain file named backup") << "file"
                                                   << "на месте каталога backup находится файл";
        QTest::newRow("backup is a link to a directory") << "link"
                                                         << "каталог backup является ссылкой";
        QTest::newRow("the disk is full") << "full"
                                          << "не удалось создать резервную копию";
    }

    // While backups are on, the old text is never replaced unless its backup was made whole;
    // the save fails with the reason and no partial copy stays.
    void backupThatCannotBeMadeStopsTheSave()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        StoreFixture fx;
        QTemporaryDir elsewhere;
        fx.store.settings().setMakeBackups(true);
        const QByteArray old(20000, 'o');
        fx.writeBytes(QStringLiteral("c.txt"), old);
        if (obstacle == u"file")
            fx.writeBytes(QStringLiteral("backup"), "not a directory");
        else if (obstacle == u"link")
            QVERIFY(QFile::link(elsewhere.path(), fx.path(QStringLiteral("backup"))));

        // Kept as a lambda so that the same save can run either directly or inside
        // whileTheDiskIsFull.
        const auto save = [&fx] { return fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"); };
        // A full disk: the copy of the 20 KB text cannot be made.
        const Result<void> saved = obstacle == u"full" ? whileTheDiskIsFull(save) : save();
        QVERIFY(!saved);
        QVERIFY2(saved.error().contains(reason), qPrintable(saved.error()));
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), old);
        if (obstacle == u"file")
            QCOMPARE(fx.readBytes(QStringLiteral("backup")), QByteArray("not a directory"));
        else if (obstacle == u"full")
            QVERIFY(fx.entries(QStringLiteral("backup")).isEmpty()); // the cut-short copy is gone
        // Matters for the link row: the copy must not be written through the link into the
        // directory it points to.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        // The filter catches any leftover beside the configuration whose name contains "c.", for
        // instance a temporary file named after c.txt.
        QCOMPARE(fx.entries().filter(QStringLiteral("c.")), QStringList{QStringLiteral("c.txt")});

        // With backups off the same save goes ahead: nothing is asked of the backup directory.
        fx.store.settings().setMakeBackups(false);
        // In the "file" and "link" rows the obstacle is still in place, so success shows that it
        // no longer counts.
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("new\r\n"));
    }

    void backupNames_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("stamp"); // empty: not one of that configuration's backups
        // Number 1 stands for a name without a number; 2 to 9999 are written out after the stamp.
        QTest::addColumn<int>("seq");
        const QByteArray s = "2024-03-05_14-07-09";
        QTest::newRow("first of its second") << "a_" + s + ".txt" << QByteArray("a") << s << 1;
        QTest::newRow("second of its second") << "a_" + s + "_2.txt" << QByteArray("a") << s << 2;
        QTest::newRow("the last number") << "a_" + s + "_9999.txt" << QByteArray("a") << s << 9999;
        QTest::newRow("name with underscores") << "a_b_" + s + "_12.txt" << QByteArray("a_b") << s << 12;
        // The configuration's own name ends in a stamp. The parser has to take what follows the
        // given name, not the first stamp it meets.
        QTest::newRow("name like a backup") << "a_" + s + "_" + s + ".txt"
                                            << "a_" + s << s << 1;
        QTest::newRow("Cyrillic name") << QStringLiteral("Склад №2_").toUtf8() + s + ".txt"
                                       << QStringLiteral("Склад №2").toUtf8() << s << 1;
        // These bytes are not valid UTF-8, so names must be handled as bytes; a trip through
        // QString could lose them.
        QTest::newRow("name in Windows-1251")
            << "\xD1\xEA\xEB\xE0\xE4_" + s + ".txt" << QByteArray("\xD1\xEA\xEB\xE0\xE4") << s << 1;
        QTest::newRow("leap day") << QByteArray("a_2024-02-29_00-00-00.txt") << QByteArray("a")
                                  << QByteArray("2024-02-29_00-00-00") << 1;
        QTest::newRow("last second of a year")
            << QByteArray("a_1999-12-31_23-59-59.txt") << QByteArray("a") << QByteArray("1999-12-31_23-59-59") << 1;

        // Adds a row whose name must be refused. The empty stamp marks it, and the number 0 is not
        // looked at because the test returns first.
        const auto no = [&](const char* row, const QByteArray& fileName, const QByteArray& config = "a") {
            QTest::newRow(row) << fileName << config << QByteArray() << 0;
        };
        // Behind "a_" comes "b_" instead of a stamp, so a shared beginning is not enough to claim
        // the file.
        no("another configuration's backup", "a_b_" + s + ".txt");
        no("a longer name's backup, numbered", "ab_" + s + "_2.txt");
        no("a shorter name's backup", "a_" + s + ".txt", "a_b");
        no("name in other case", "A_" + s + ".txt");
        no("the configuration itself", "a.txt");
        no("no underscore", "a" + s + ".txt");
        no("temporary copy", "a_" + s + ".txt.vektand-tmp-k3Fq9Z");
        no("other extension", "a_" + s + ".TXT");
        no("no extension", "a_" + s);
        no("slash", "a_" + s + "/.txt");
        no("path before", "../a_" + s + ".txt");
        no("backslash", "a_" + s + "\\.txt");
        // Both NUL rows state their length, 2 + 19 + 4 characters plus the NUL, because the plain
        // constructor stops at the NUL. The next row would then turn into a valid name.
        no("NUL inside", QByteArray("a_2024-03-05_14-07-09\0.txt", 26));
        no("NUL at the end", QByteArray("a_2024-03-05_14-07-09.txt\0", 26));
        no("month 13", "a_2024-13-05_14-07-09.txt");
        no("month 00", "a_2024-00-05_14-07-09.txt");
        no("30 February", "a_2024-02-30_14-07-09.txt");
        no("29 February of a common year", "a_2023-02-29_14-07-09.txt");
        no("year 0000", "a_0000-03-05_14-07-09.txt");
        no("hour 24", "a_2024-03-05_24-07-09.txt");
        no("minute 60", "a_2024-03-05_14-60-09.txt");
        no("second 60", "a_2024-03-05_14-07-60.txt");
        no("short field", "a_2024-3-05_14-07-09.txt");
        no("other separators", "a_2024-03-05-14-07-09.txt");
        no("colons", "a_2024-03-05_14:07:09.txt");
        // A number conversion that skips blanks or takes a sign would accept this row and the
        // next, so the fields must consist of digits only.
        no("blank in a field", "a_2024-03-05_14-07- 9.txt");
        no("sign in a field", "a_2024-03-05_14-07-+9.txt");
        no("letters", "a_2024-03-05_14-07-0x.txt");
        // The first copy is written without a number, so "_1" would be a second spelling of it.
        // "_02" is refused likewise: each number has just one spelling.
        no("numbered 1", "a_" + s + "_1.txt");
        no("numbered 0", "a_" + s + "_0.txt");
        no("leading zero", "a_" + s + "_02.txt");
        no("beyond the last number", "a_" + s + "_10000.txt");
        no("sign", "a_" + s + "_+2.txt");
        no("empty number", "a_" + s + "_.txt");
        no("two numbers", "a_" + s + "_2_3.txt");
        no("something after", "a_" + s + "x.txt");
        no("empty", "");
    }

    // The names the backup makes are exactly the names the history takes for it.
    void backupNames()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, stamp);
        QFETCH(int, seq);
        const std::optional<BackupNameParts> parts = parseBackupFileName(fileName, config);
        if (stamp.isEmpty()) {
            // The message looks into parts only when there is something in it, since an accepted
            // name is the failure here.
            QVERIFY2(!parts, parts ? parts->stamp.toByteArray().constData() : "");
            return;
        }
        QVERIFY(parts);
        QCOMPARE(parts->stamp.toByteArray(), stamp);
        QCOMPARE(parts->seq, seq);
        // Building the name again from the parsed parts must give the same bytes: stamp
        // 2024-03-05_14-07-09 with number 2 becomes a_2024-03-05_14-07-09_2.txt again.
        QCOMPARE(backupFileName(config, stamp, seq), fileName);
    }

    void backupOfMissingFileCreatesNoDirectory()
    {
        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        // Having nothing to copy counts as success, not as a failed backup.
        QVERIFY(fx.store.backups().makeConfigFileBackup(QStringLiteral("gone")));
        QVERIFY(fx.entries().isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
