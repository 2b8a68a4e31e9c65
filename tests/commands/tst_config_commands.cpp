/*
 * Runs the add, rename, remove and edit commands on a real temporary directory, with a scripted
 * user interface and a fake list in place of the window. A typical test queues the user's answers,
 * runs one command and compares the recorded boxes, the files on disk and the calls made on the
 * list. The result of run separates refusals that the command reports itself (true) from failures
 * that escape it and reach the application error box (false). The select helper clears the list's
 * log, so what is logged afterwards comes from the command and not from the set-up.
 */
#include "commands/config_commands.h"
#include "common/app_error.h"
#include "config_store/store_failures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"

#include <QTest>

// The window's list as the commands see it: names from the store, a current entry, a
// selection, and a record of what the commands asked of it.
class FakeList final : public ConfigListView {
public:
    explicit FakeList(const ConfigStore& store) : store_(store) {}
    QStringList names;
    // Kept apart from selected so that a test can make the two differ. No value means that the
    // list has no current entry.
    std::optional<QString> current;
    QString selected;
    QString port = QStringLiteral("80");
    QStringList log;

    void reloadConfigsList() override
    {
        names = store_.listConfigNames();
        // A reload drops the current entry and the selection, so a command that wants an entry
        // chosen afterwards has to select it again.
        current.reset();
        selected.clear();
        log << QStringLiteral("reload");
    }
    void selectConfigInList(const QString& name) override
    {
        log << QStringLiteral("select ") + name;
        // An unknown name is logged but changes neither the current entry nor the selection.
        if (names.contains(name)) {
            current = name;
            selected = name;
        }
    }
    std::optional<QString> currentListEntry() const override { return current; }
    QString selectedConfigName() const override { return selected; }
    QString webPortText() const override { return port; }

private:
    // Not owned. In CommandFixture the store belongs to the base class, so it is built before the
    // list and destroyed after it.
    const ConfigStore& store_;
};

// Members are built in the order written: list needs the store of the base, and commands needs
// both ui and list. Moving commands further up would construct it from objects that do not exist
// yet.
struct CommandFixture : StoreFixture {
    ScriptedUi ui;
    FakeList list{store};
    ConfigCommands commands{store, ui, list};

    // The reload must come first, since selectConfigInList accepts only names already read from
    // the store. Files therefore have to be written before this call.
    void select(const QString& name)
    {
        list.reloadConfigsList();
        list.selectConfigInList(name);
        list.log.clear();
    }
    // Takes a pointer to a command method, so that one helper can run any of them under
    // runGuarded, which turns an escaping failure into a recorded box and a false result.
    bool run(void (ConfigCommands::*command)())
    {
        return runGuarded(ui, [&] { (commands.*command)(); });
    }
};

class TestConfigCommands : public QObject {
    Q_OBJECT
private slots:
    void addNew()
    {
        CommandFixture fx;
        fx.ui.inputAnswers.enqueue(QStringLiteral("Новый склад 2"));
        QVERIFY(fx.run(&ConfigCommands::BAddConfigClick));
        QCOMPARE(fx.ui.calls, QStringList{"input: Добавление конфигурации|Введите наименование конфигурации"});
        QCOMPARE(fx.readBytes(QStringLiteral("Новый склад 2.txt")), QByteArray());
        // The order counts: before the reload the list does not know the new name, and selecting
        // it would have no effect.
        QCOMPARE(fx.list.log, QStringList({"reload", "select Новый склад 2"}));
        QCOMPARE(fx.list.selected, QStringLiteral("Новый склад 2"));
        // The command creates the file with no content, and the store reports that as a state of
        // its own.
        QCOMPARE(fx.store.configFileStatus(fx.list.selected), ConfigFileStatus::Empty);
    }

    void addTakenLeavesTheFile()
    {
        CommandFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{\"keep\":1}");
        fx.ui.inputAnswers.enqueue(QStringLiteral("a"));
        QVERIFY(fx.run(&ConfigCommands::BAddConfigClick));
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("error: Файл конфигурации с таким именем уже существует!"));
        // The name must be checked before the file is opened for writing, or the existing
        // configuration would be emptied.
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{\"keep\":1}"));
        QVERIFY(fx.list.log.isEmpty());
    }

    void addCancelledDoesNothing()
    {
        CommandFixture fx;
        // No answer is queued, which stands for Cancel in the input box. The question is then the
        // only entry recorded.
        QVERIFY(fx.run(&ConfigCommands::BAddConfigClick));
        QCOMPARE(fx.ui.calls.size(), 1);
        QVERIFY(fx.entries().isEmpty());
        QVERIFY(fx.list.log.isEmpty());
    }

    void addFailuresReachTheErrorBox_data()
    {
        // An empty configsDir keeps the fixture's own directory; any other value is taken as a
        // path below it.
        QTest::addColumn<QString>("configsDir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("missing directory") << "missing"
                                           << "a"
                                           << "application error: Invalid filename.";
        // The name leads to sub/a.txt, but the folder sub does not exist and is not created for
        // it.
        QTest::newRow("name into a missing folder") << ""
                                                    << "sub/a"
                                                    << "application error: Invalid filename.";
        // The name leads to dir.txt, which the test has made as a directory. It is reported as a
        // denied access and not as a name already taken.
        QTest::newRow("directory of that name") << ""
                                                << "dir"
                                                << "application error: File access denied.";
    }

    void addFailuresReachTheErrorBox()
    {
        QFETCH(QString, configsDir);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        CommandFixture fx;
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("dir.txt")));
        if (!configsDir.isEmpty())
            fx.store.settings().setConfigsDir(fx.path(configsDir));
        fx.ui.inputAnswers.enqueue(name);
        // False, because the failure leaves the command and is shown by the guard; hence the
        // prefix "application error" instead of "error".
        QVERIFY(!fx.run(&ConfigCommands::BAddConfigClick));
        QCOMPARE(fx.ui.calls.last(), shown);
        QVERIFY(fx.list.log.isEmpty());
        // The failed add must not create the missing configuration directory on the way.
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("missing"))));
    }

    void renameNewWithBackup()
    {
        CommandFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("old.txt"), "{\"v\":1}");
        fx.select(QStringLiteral("old"));
        fx.ui.inputAnswers.enqueue(QStringLiteral("new"));
        QVERIFY(fx.run(&ConfigCommands::BRenameConfigClick));
        QCOMPARE(fx.ui.calls, QStringList({"input: Переименование конфигурации|Введите новое наименование конфигурации",
                                           "info: Файл конфигурации успешно переименован"}));
        QCOMPARE(fx.list.log, QStringList({"reload", "select new"}));
        QCOMPARE(fx.readBytes(QStringLiteral("new.txt")), QByteArray("{\"v\":1}"));
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("old.txt"))));
        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        // The copy is named after the old name plus an underscore and a further part, which the
        // test leaves open.
        QVERIFY(backups.first().startsWith(QStringLiteral("old_")));
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), QByteArray("{\"v\":1}"));
    }

    void renameRefusals_data()
    {
        QTest::addColumn<QString>("newName");
        // When set, a.txt is deleted after it was listed and selected, so the command works from
        // an entry that has no file any more.
        QTest::addColumn<bool>("removeFirst");
        QTest::addColumn<QString>("shown");
        // The configuration's own name counts as taken, because its file exists: renaming a to a
        // is refused like renaming a to b.
        QTest::newRow("own name") << "a" << false << "error: Файл конфигурации с таким именем уже существует!";
        QTest::newRow("taken") << "b" << false << "error: Файл конфигурации с таким именем уже существует!";
        QTest::newRow("file vanished") << "c" << true << "error: Ошибка при переименовании!";
        // The target would lie in folders that do not exist, so the name is not taken and it is
        // the rename itself that fails.
        QTest::newRow("unusable name") << "no/such/dir" << false << "error: Ошибка при переименовании!";
    }

    void renameRefusals()
    {
        QFETCH(QString, newName);
        QFETCH(bool, removeFirst);
        QFETCH(QString, shown);
        CommandFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "A");
        fx.writeBytes(QStringLiteral("b.txt"), "B");
        fx.select(QStringLiteral("a"));
        if (removeFirst)
            QVERIFY(QFile::remove(fx.path(QStringLiteral("a.txt"))));
        fx.ui.inputAnswers.enqueue(newName);
        // True even though nothing was renamed: the command reports these cases in its own box.
        QVERIFY(fx.run(&ConfigCommands::BRenameConfigClick));
        QCOMPARE(fx.ui.calls.last(), shown);
        // No reload after a refusal, since a reload would lose the user's selection.
        QVERIFY(fx.list.log.isEmpty());
        QCOMPARE(fx.readBytes(QStringLiteral("b.txt")), QByteArray("B"));
        if (!removeFirst)
            QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("A"));
    }

    void renameNeverReplacesATargetThatAppearsLate()
    {
        // Calls the helper directly and so skips the command's own check of the name. This covers
        // a target that appears between that check and the rename, where a plain POSIX rename
        // would silently replace b.txt.
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "A");
        fx.writeBytes(QStringLiteral("b.txt"), "B");
        QVERIFY(!renameWithoutReplacing(fx.path(QStringLiteral("a.txt")), fx.path(QStringLiteral("b.txt"))));
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("A"));
        QCOMPARE(fx.readBytes(QStringLiteral("b.txt")), QByteArray("B"));
    }

    void removeConfirmed()
    {
        CommandFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("a.txt"), "last");
        fx.select(QStringLiteral("a"));
        fx.ui.confirmAnswers.enqueue(true);
        QVERIFY(fx.run(&ConfigCommands::BRemoveConfigClick));
        QCOMPARE(fx.ui.calls, QStringList{"confirm: Вы уверены, что хотите удалить файл конфигурации \"a\""});
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("a.txt"))));
        // No select follows the reload, so after a removal the list is left without a current
        // entry.
        QCOMPARE(fx.list.log, QStringList{"reload"});
        QVERIFY(!fx.list.current);
        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        // The copy has to be taken before the file is deleted; it holds the content the file had
        // last.
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), QByteArray("last"));
    }

    void backupThatCannotBeMadeKeepsTheFile_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("shown");
        // The expected reason is built with the store's own backupFailure, so the test fixes how
        // each box embeds the reason and not how it is worded. ENOTDIR is the system's error for a
        // path that runs through a plain file as if it were a folder.
        const QString reason =
            asSentence(backupFailure(ENOTDIR).message); // a plain file named "backup" stands in the way
        QTest::newRow("rename") << true << "error: Ошибка при переименовании!\n\n" + reason;
        QTest::newRow("remove") << false << "error: Файл конфигурации не удалён.\n\n" + reason;
    }

    // While backups are on, a configuration whose backup cannot be made is neither renamed nor
    // removed, and the box says why.
    void backupThatCannotBeMadeKeepsTheFile()
    {
        QFETCH(bool, rename);
        QFETCH(QString, shown);
        CommandFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("backup"), "a file in the way");
        fx.writeBytes(QStringLiteral("a.txt"), "keep");
        fx.select(QStringLiteral("a"));
        if (rename)
            fx.ui.inputAnswers.enqueue(QStringLiteral("b"));
        else
            fx.ui.confirmAnswers.enqueue(true);
        QVERIFY(fx.run(rename ? &ConfigCommands::BRenameConfigClick : &ConfigCommands::BRemoveConfigClick));
        QCOMPARE(fx.ui.calls.last(), shown);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("keep"));
        // Neither b.txt nor a partial copy may remain: the directory holds just the two files
        // written above.
        QCOMPARE(fx.entries(), QStringList({"a.txt", "backup"}));
        QVERIFY(fx.list.log.isEmpty());
    }

    void removeDeclined()
    {
        CommandFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("a.txt"), "keep");
        fx.select(QStringLiteral("a"));
        fx.ui.confirmAnswers.enqueue(false);
        QVERIFY(fx.run(&ConfigCommands::BRemoveConfigClick));
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("keep"));
        QVERIFY(fx.list.log.isEmpty());
        // Backups are on, so a copy made before the user's answer was known would show up here as
        // a backup folder.
        QCOMPARE(fx.entries(), QStringList{"a.txt"});
    }

    void removeAlreadyGone()
    {
        CommandFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "x");
        fx.select(QStringLiteral("a"));
        // The list still names a, but its file is gone. No confirmation is queued, because the
        // command warns at once instead of asking about a file that is not there.
        QVERIFY(QFile::remove(fx.path(QStringLiteral("a.txt"))));
        QVERIFY(fx.run(&ConfigCommands::BRemoveConfigClick));
        QCOMPARE(fx.ui.calls, QStringList{"warning: Файл конфигурации уже отсутствует!"});
        // The reload takes the stale entry out of the list.
        QCOMPARE(fx.list.log, QStringList{"reload"});
    }

    void removeWithoutCurrentEntry()
    {
        CommandFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "x");
        // Reloading fills the names but sets no current entry, so the command has nothing to act
        // on and must end without a question, even though a file exists.
        fx.list.reloadConfigsList();
        fx.list.log.clear();
        QVERIFY(fx.run(&ConfigCommands::BRemoveConfigClick));
        QVERIFY(fx.ui.calls.isEmpty());
        QVERIFY(fx.list.log.isEmpty());
        QCOMPARE(fx.entries(), QStringList{"a.txt"});
    }

    void removeUsesTheCurrentEntryNotTheSelection()
    {
        CommandFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "x");
        fx.writeBytes(QStringLiteral("b.txt"), "y");
        fx.select(QStringLiteral("a"));
        // Only the current entry moves to b while the selection stays on a. That a.txt survives
        // shows which of the two the command goes by.
        fx.list.current = QStringLiteral("b");
        fx.ui.confirmAnswers.enqueue(true);
        QVERIFY(fx.run(&ConfigCommands::BRemoveConfigClick));
        QCOMPARE(fx.entries(), QStringList{"a.txt"});
    }

    // A configuration copied from a Windows machine ("caf\xE9.txt", listed as "cafй").
    void commandsReachAFileNamedInWindows1251()
    {
        CommandFixture fx;
        fx.store.settings().setMakeBackups(true);
        // E9 followed by a dot is not valid UTF-8, so the name is read as Windows-1251, where E9
        // is й.
        fx.writeNative("caf\xE9.txt", "{\"v\":1}");
        fx.select(QStringLiteral("cafй"));
        QCOMPARE(fx.list.selected, QStringLiteral("cafй"));

        // The listed name is taken.
        fx.ui.inputAnswers.enqueue(QStringLiteral("cafй"));
        // The check has to cover names as listed. Looking only for the UTF-8 path of cafй.txt
        // would find nothing and create a second file that shows the same name in the list.
        QVERIFY(fx.run(&ConfigCommands::BAddConfigClick));
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("error: Файл конфигурации с таким именем уже существует!"));
        QCOMPARE(fx.nativeEntries(), QByteArrayList{"caf\xE9.txt"});

        // The desktop gets that file's own bytes.
        QVERIFY(fx.run(&ConfigCommands::BEditConfigManuallyClick));
        QCOMPARE(fx.ui.opened.size(), 1);
        // Compared in encoded form because the bytes matter: %E9 is the byte on disk, while a URL
        // built from the listed name would carry %D0%B9 and point to no file.
        QCOMPARE(fx.ui.opened.first().toEncoded(),
                 "file://" + QFile::encodeName(QFileInfo(fx.tmp.path()).absoluteFilePath()).toPercentEncoding("/") +
                     "/caf%E9.txt");

        fx.ui.inputAnswers.enqueue(QStringLiteral("кафе"));
        QVERIFY(fx.run(&ConfigCommands::BRenameConfigClick));
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("info: Файл конфигурации успешно переименован"));
        // The new name is written in UTF-8, so a rename also moves the file away from its
        // Windows-1251 name.
        QCOMPARE(fx.readBytes(QStringLiteral("кафе.txt")), QByteArray("{\"v\":1}"));
        const QByteArrayList backups = fx.nativeEntries("backup");
        QCOMPARE(backups.size(), 1);
        // The backup keeps the E9 byte of the original name and is not converted to UTF-8.
        QVERIFY(backups.first().startsWith("caf\xE9_"));

        fx.writeNative("\xCE\xF4\xE8\xF1.txt", "x"); // "Офис"
        fx.select(QStringLiteral("Офис"));
        fx.ui.confirmAnswers.enqueue(true);
        QVERIFY(fx.run(&ConfigCommands::BRemoveConfigClick));
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("confirm: Вы уверены, что хотите удалить файл конфигурации \"Офис\""));
        // What remains is the backup folder and кафе.txt, spelled here in its UTF-8 bytes; the
        // removal reached the Windows-1251 file and left the other alone.
        QCOMPARE(fx.nativeEntries(), QByteArrayList({"backup", "\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.txt"}));
    }

    void editingCommandsOpenTheRightTargets()
    {
        CommandFixture fx;
        fx.writeBytes(QStringLiteral("Офис 1.txt"), "{}");
        fx.select(QStringLiteral("Офис 1"));
        // Differs from the fake's default of 80, so the address below proves that the port is
        // taken from the view.
        fx.list.port = QStringLiteral("8081");
        QVERIFY(fx.run(&ConfigCommands::BEditConfigClick));
        QVERIFY(fx.run(&ConfigCommands::BEditConfigManuallyClick));
        QCOMPARE(fx.ui.opened.size(), 2);
        QCOMPARE(fx.ui.opened[0].toString(), QStringLiteral("http://localhost:8081"));
        QVERIFY(fx.ui.opened[1].isLocalFile());
        // The blank and the Cyrillic letters in the name must survive the way through the URL and
        // back to a path.
        QCOMPARE(fx.ui.opened[1].toLocalFile(), QFileInfo(fx.path(QStringLiteral("Офис 1.txt"))).absoluteFilePath());
    }
};

// FakeList stands in for the window, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestConfigCommands)
#include "tst_config_commands.moc"
