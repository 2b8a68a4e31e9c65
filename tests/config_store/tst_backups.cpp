#include "tests/support/store_fixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

class TestBackups : public QObject {
    Q_OBJECT

    static QSet<QByteArray> backupContents(const StoreFixture& fx)
    {
        QSet<QByteArray> contents;
        for (const QString& name : fx.entries(QStringLiteral("backup")))
            contents.insert(fx.readBytes(QStringLiteral("backup/") + name));
        return contents;
    }

private slots:
    void timestampFormat()
    {
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString stamp = backupTimestamp();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$")).match(stamp).hasMatch(),
                 qPrintable(stamp));
        const QDateTime parsed = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        QVERIFY(parsed.isValid());
        QVERIFY(parsed >= before.addMSecs(-before.time().msec()) && parsed <= after);
    }

    void switchedOffMakesNothing()
    {
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
    }

    void newFileMakesNoCopyAndNoDirectory()
    {
        StoreFixture fx;
        fx.state.setMakeBackups(true);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.entries(), QStringList{QStringLiteral("c.txt")});
    }

    void copyIsByteExactAndNamedWithTheTime()
    {
        StoreFixture fx;
        fx.state.setMakeBackups(true);
        const QByteArray old("a_b\n\0\xFF", 6);
        fx.writeBytes(QStringLiteral("a_b.txt"), old);
        const QString before = backupTimestamp();
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("a_b"), "new"));
        const QString after = backupTimestamp();

        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^a_b_(.{19})\\.txt$")).match(backups.first());
        QVERIFY2(m.hasMatch(), qPrintable(backups.first()));
        QVERIFY(m.captured(1) >= before && m.captured(1) <= after);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), old);
        QCOMPARE(fx.readBytes(QStringLiteral("a_b.txt")), QByteArray("new\r\n"));
    }

    void rapidSavesKeepEveryOldContent()
    {
        StoreFixture fx;
        fx.state.setMakeBackups(true);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v1"));
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v2"));
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v3"));
        QCOMPARE(backupContents(fx), QSet<QByteArray>({"v1\r\n", "v2\r\n"}));
        QCOMPARE(fx.entries(QStringLiteral("backup")).size(), 2);
    }

    void existingBackupIsNeverReplaced()
    {
        StoreFixture fx;
        fx.state.setMakeBackups(true);
        fx.writeBytes(QStringLiteral("c.txt"), "current");
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("backup")));
        // Occupy the names of this second and the next few, so the copy is sure to meet one.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        for (int s = 0; s < 5; ++s) {
            const QString name = QStringLiteral("backup/c_%1.txt").arg(now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
            fx.writeBytes(name, "older");
            taken << name;
        }
        fx.store.makeConfigFileBackup(QStringLiteral("c"));
        for (const QString& name : taken)
            QCOMPARE(fx.readBytes(name), QByteArray("older"));
        const QStringList all = fx.entries(QStringLiteral("backup"));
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
        fx.state.setMakeBackups(true);
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        const QByteArray path = QFile::encodeName(fx.path(QStringLiteral("c.txt")));
        const gid_t group = otherGroup ? ::getegid() + 4242 : ::getegid();
        if (otherGroup && ::chown(path.constData(), uid_t(-1), group) != 0)
            QSKIP("giving a file another group needs the right to do so");
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);

        fx.store.makeConfigFileBackup(QStringLiteral("c"));

        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        struct stat backup {};
        QVERIFY(::stat(QFile::encodeName(fx.path(QStringLiteral("backup/") + backups.first())).constData(), &backup) == 0);
        QCOMPARE(int(backup.st_mode & 07777), mode);
        QCOMPARE(backup.st_gid, group);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), QByteArray("old"));
        // A save (of a file the owner may write) keeps them as well.
        if (!(mode & 0200))
            return;
        fx.state.setMakeBackups(false);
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
        fx.state.setMakeBackups(true);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v1"));
        fx.state.setMakeBackups(false);
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "v2"));
        QCOMPARE(backupContents(fx), QSet<QByteArray>({"v0"}));
    }

    void plainFileNamedBackupFailsSilently()
    {
        StoreFixture fx;
        fx.state.setMakeBackups(true);
        fx.writeBytes(QStringLiteral("backup"), "not a directory");
        fx.writeBytes(QStringLiteral("c.txt"), "old");
        QVERIFY(fx.store.saveConfigTextToFile(QStringLiteral("c"), "new"));
        QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), QByteArray("new\r\n"));
        QCOMPARE(fx.readBytes(QStringLiteral("backup")), QByteArray("not a directory"));
        QCOMPARE(fx.entries(), QStringList({"backup", "c.txt"}));
    }

    void backupOfMissingFileCreatesNoDirectory()
    {
        StoreFixture fx;
        fx.state.setMakeBackups(true);
        fx.store.makeConfigFileBackup(QStringLiteral("gone"));
        QVERIFY(fx.entries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
