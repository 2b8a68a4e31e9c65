/*
 * Drives the main window as a person would, with clicks and keys on its controls, and checks what
 * the window shows, what the store and the shared state hold and what is left on disk. Tests of
 * the bare window build it by hand; the others go through WindowFixture, which joins it to a
 * store, a directory for the files and a scripted interface. That interface takes its answers from
 * queues and records the calls made to it, so a test queues an answer, acts, then compares the
 * calls. Files written by a test reach the list through reloadConfigsList().
 */
#include "commands/settings_file.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QThread>

class TestMainWindow : public QObject {
    Q_OBJECT

    static QColor statusColour(WindowFixture& fx)
    {
        // Taken from the label's palette and not from painted pixels, so it works for a window
        // that is not shown.
        return fx.form().LConfigFileFound->palette().color(QPalette::WindowText);
    }

    // A member so that it outlives every test; its destructor removes the directory after the run.
    QTemporaryDir xdg_;

private slots:
    // Runs before the first test. Paths that follow XDG_CONFIG_HOME then lead into the temporary
    // directory and not to the settings of whoever runs the tests. encodeName() gives the bytes
    // that the environment needs.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.path())); }

    // Positions are relative to the parent widget, so controls with different parents may share
    // them: LBConfigs and EConfigsDir both stand at (16, 40). Moving a group box therefore changes
    // its own row and none of the rows for the controls inside it.
    void controlTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");

        QTest::newRow("LConfigs") << "LConfigs" << QRect(16, 16, 201, 21) << "Сохраненные конфигурации:";
        QTest::newRow("LBConfigs") << "LBConfigs" << QRect(16, 40, 209, 321) << "";
        QTest::newRow("BReloadConfigs") << "BReloadConfigs" << QRect(16, 368, 209, 33) << "Обновить список";
        QTest::newRow("BAddConfig") << "BAddConfig" << QRect(16, 416, 209, 33) << "Добавить новую конфигурацию";
        QTest::newRow("GOptions") << "GOptions" << QRect(240, 16, 473, 121) << "Настройки программы";
        QTest::newRow("EConfigsDir") << "EConfigsDir" << QRect(16, 40, 233, 21) << "Каталог хранения конфигураций";
        QTest::newRow("ChMakeBackups") << "ChMakeBackups" << QRect(280, 40, 177, 17) << "Сохранять рез. копии файлов";
        QTest::newRow("EWebPort") << "EWebPort" << QRect(16, 88, 233, 21) << "Web-порт для работы конфигуратора";
        QTest::newRow("ChStartWebServer") << "ChStartWebServer" << QRect(280, 88, 177, 17) << "Открыть Web-порт";
        QTest::newRow("GConfigEdit") << "GConfigEdit" << QRect(240, 152, 473, 153) << "Управление конфигурацией";
        QTest::newRow("LConfigFileFound")
            << "LConfigFileFound" << QRect(16, 24, 441, 25) << "Файл конфигурации не найден в каталоге";
        QTest::newRow("BRenameConfig") << "BRenameConfig" << QRect(8, 56, 217, 33) << "Переименовать конфигурацию";
        QTest::newRow("BRemoveConfig") << "BRemoveConfig" << QRect(240, 56, 217, 33) << "Удалить конфигурацию";
        QTest::newRow("BEditConfig") << "BEditConfig" << QRect(8, 104, 217, 33) << "Редактировать в браузере";
        QTest::newRow("BEditConfigManually")
            << "BEditConfigManually" << QRect(240, 104, 217, 33) << "Редактировать вручную";
        QTest::newRow("GVektan") << "GVektan" << QRect(240, 320, 473, 129) << "Связь с контроллером";
        QTest::newRow("EVektanAddr") << "EVektanAddr" << QRect(16, 40, 129, 21) << "IP-адрес";
        QTest::newRow("EVektanPort") << "EVektanPort" << QRect(168, 40, 57, 21) << "Порт";
        QTest::newRow("BCheckVektan") << "BCheckVektan" << QRect(240, 32, 217, 33)
                                      << "Проверить доступность контроллера";
        QTest::newRow("BFetchConfigVektan")
            << "BFetchConfigVektan" << QRect(8, 80, 217, 33) << "Считать конфигурацию с контроллера";
        QTest::newRow("BSendConfigVektan")
            << "BSendConfigVektan" << QRect(240, 80, 217, 33) << "Записать конфигурацию в контроллер";
    }

    void controlTable()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // Declared ahead of the window that works with them, and so destroyed after it. The same
        // order is kept wherever a window is built by hand.
        AppState state;
        ScriptedUi ui;
        WindowServicesFixture services(state);
        MainWindow window(state, ui, services.services());
        // The row's name is the object name to look for, and further down also the base of the
        // label's name, so renaming a widget in the window breaks the lookup here.
        auto* widget = window.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->geometry(), geometry);

        // Where the caption sits depends on the kind of widget. The list is of none of these
        // kinds, so for it `shown` stays empty.
        QString shown;
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            shown = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            shown = g->title();
        else if (qobject_cast<QLineEdit*>(widget)) {
            // A labelled edit: its label sits above it, 3 pixels between them.
            auto* label = window.findChild<QLabel*>(name + QStringLiteral("Label"));
            QVERIFY(label);
            shown = label->text();
            // bottom() is the last pixel row inside the rectangle, hence the + 1. For EConfigsDir,
            // whose top is 40, the label must end at row 36: 36 + 1 + 3 = 40.
            QCOMPARE(label->geometry().bottom() + 1 + 3, geometry.top());
            QCOMPARE(label->buddy(), widget);
        }
        QCOMPARE(shown, text);

        // Every caption fits its control at the chosen font.
        if (auto* b = qobject_cast<QPushButton*>(widget))
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 8 <= b->width(), qPrintable(name));
    }

    // The window straight from its constructor: FormCreate() has not run, so the directory field
    // is still empty here and gets its default only in that later step.
    void initialState()
    {
        AppState state;
        ScriptedUi ui;
        WindowServicesFixture services(state);
        MainWindow window(state, ui, services.services());
        WindowControls f(window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Помощник конфигурирования «Вектан-Д» и «Вектан-ДК»"));
        QCOMPARE(window.size(), QSize(734, 462));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        // isHidden() tells whether the widget itself was hidden. The window is not shown in this
        // test, so isVisible() would be false for each control and tell nothing.
        QVERIFY(f.GConfigEdit->isHidden());
        QVERIFY(f.GVektan->isHidden());
        QVERIFY(!f.GOptions->isHidden());
        QVERIFY(!f.BEditConfig->isEnabled());
        QCOMPARE(f.EWebPort->text(), QStringLiteral("80"));
        QCOMPARE(f.EVektanPort->text(), QStringLiteral("80"));
        QVERIFY(f.EVektanAddr->text().isEmpty());
        QVERIFY(f.EConfigsDir->text().isEmpty());
        QVERIFY(!f.ChMakeBackups->isChecked());
        QVERIFY(!f.ChStartWebServer->isChecked());
        QCOMPARE(f.LConfigFileFound->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(window.lastSelectedIndex(), -1);
        QVERIFY(window.selectedConfigName().isEmpty());
    }

    void tabOrder()
    {
        AppState state;
        ScriptedUi ui;
        WindowServicesFixture services(state);
        MainWindow window(state, ui, services.services());
        const QStringList expected{"LBConfigs",          "BAddConfig",        "EConfigsDir",  "ChMakeBackups",
                                   "EWebPort",           "ChStartWebServer",  "BEditConfig",  "BEditConfigManually",
                                   "BRenameConfig",      "BRemoveConfig",     "EVektanAddr",  "EVektanPort",
                                   "BFetchConfigVektan", "BSendConfigVektan", "BCheckVektan", "BReloadConfigs"};
        QWidget* w = window.findChild<QWidget*>(expected.first());
        for (int i = 1; i < expected.size(); ++i) {
            // The focus chain also holds widgets that Tab passes over, such as labels. Those with
            // no focus policy and the group boxes are skipped, and the next widget left must bear
            // the expected name. The comparison begins with the second name, as the first is where
            // the walk starts.
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || qobject_cast<QGroupBox*>(w))
                w = w->nextInFocusChain();
            QCOMPARE(w->objectName(), expected[i]);
        }
    }

    void formCreateFillsDefaultDirectoryAndList()
    {
        AppState state;
        ScriptedUi ui;
        WindowServicesFixture services(state);
        MainWindow window(state, ui, services.services());
        window.FormCreate();
        QCOMPARE(WindowControls(window).EConfigsDir->text(), defaultConfigsDir());
        QVERIFY(defaultConfigsDir().endsWith(QStringLiteral("/configs")));
        // The store takes its directory from the field, so filling the field must be enough to
        // move the store there too.
        QCOMPARE(services.store.settings().configsDir(), defaultConfigsDir());
        QVERIFY(ui.calls.isEmpty());
    }

    // A configuration copied from a Windows machine: its name is not UTF-8.
    void windowWorksOnANameThatIsNotUtf8()
    {
        WindowFixture fx;
        // writeNative() takes the name as bytes. A lone 0xE9 is not valid UTF-8; in Windows-1251
        // it is «й», and that is how the list must show it. The escape ends at the dot, which is
        // not a hexadecimal digit.
        fx.writeNative("caf\xE9.txt", "{\"a\":1}");
        fx.window.reloadConfigsList();
        QCOMPARE(fx.listed(), QStringList{QStringLiteral("cafй")});
        fx.window.show();
        fx.clickRow(0);
        QCOMPARE(fx.form().LConfigFileFound->text(), QStringLiteral("Файл конфигурации \"cafй\" найден и корректен"));
        QCOMPARE(statusColour(fx), QColor(0, 128, 0));

        // The answer has to be in the queue before the key is pressed, because the question is
        // asked while keyClick() is still running.
        fx.ui.confirmAnswers.enqueue(true);
        QTest::keyClick(fx.form().LBConfigs, Qt::Key_Delete);
        QCOMPARE(fx.ui.calls, QStringList{"confirm: Вы уверены, что хотите удалить файл конфигурации \"cafй\""});
        // The name shown differs from the bytes on disk, so an empty directory proves that the
        // removal found its way back from the one to the other.
        QVERIFY(fx.nativeEntries().isEmpty());
        QVERIFY(fx.listed().isEmpty());
    }

    void startUpRemovesLeftoverTemporaryFiles()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("c.txt"), "{}");
        fx.writeBytes(QStringLiteral("c.txt.vektand-tmp-Ab3dE9"), "{\"cut"); // a save stopped halfway
        fx.writeBytes(QStringLiteral("c.txt.backup"), "{}");                 // a person's copy
        fx.window.FormCreate();
        // Removed once the window has been painted.
        fx.window.show();
        // Waits with the event loop running, since painting and the removal both need it. The
        // backup that stays shows that the clean-up goes by the temporary name and does not take
        // whatever else begins with c.txt.
        QTRY_COMPARE(fx.entries(), QStringList({"c.txt", "c.txt.backup"}));
        // Neither the backup nor the leftover may appear as a configuration, although both names
        // begin like that of a real one.
        QCOMPARE(fx.listed(), QStringList{"c"});
    }

    // The listing started before the window is built fills the list only when it is of the
    // directory being listed, and only once.
    void startUpListingFillsTheFirstListOfItsDirectory()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        QTemporaryDir other;
        // A name that the fixture's own directory does not have: if the listing of the wrong
        // directory were used, it would show in the list. Opening for writing is enough to create
        // the file, and the temporary QFile closes it at once.
        QVERIFY(QFile(other.path() + QStringLiteral("/elsewhere.txt")).open(QIODevice::WriteOnly));
        {
            ConfigNameListing elsewhere(ConfigStore::configsDirPath(other.path()));
            // The window is given a pointer, so the listing must live through the reload that may
            // read it. This one dies with the block, and another is set before the next reload.
            fx.window.setStartUpListing(&elsewhere);
            fx.window.reloadConfigsList();
            QCOMPARE(fx.listed(), QStringList{"a"});
        }
        ConfigNameListing here(fx.store.configsDirPath());
        fx.window.setStartUpListing(&here);
        fx.window.reloadConfigsList();
        QCOMPARE(fx.listed(), QStringList{"a"});
        fx.writeBytes(QStringLiteral("b.txt"), "{}");
        // b.txt came after the first reload had used the listing. Seeing it now proves that this
        // reload read the directory afresh.
        fx.window.reloadConfigsList();
        QCOMPARE(fx.listed(), QStringList({"a", "b"}));
    }

    // Each state of the file has a colour of its own: green when found and valid, olive when
    // empty, red when missing.
    void selectionShowsGroupsAndColouredStatus_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("found") << QByteArray("{\"a\":1}") << true << "Файл конфигурации \"c\" найден и корректен"
                               << QColor(0, 128, 0);
        QTest::newRow("empty") << QByteArray() << true << "Файл конфигурации \"c\" является пустым"
                               << QColor(128, 128, 0);
        QTest::newRow("not found") << QByteArray() << false << "Файл конфигурации \"c\" не найден в каталоге"
                                   << QColor(255, 0, 0);
    }

    void selectionShowsGroupsAndColouredStatus()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        QFETCH(QString, caption);
        QFETCH(QColor, colour);
        WindowFixture fx;
        // The file must exist at the reload to get into the list. Only afterwards is its tested
        // content written, or the file removed, so the status checked has to come from a read made
        // at the click and not from the reload.
        fx.writeBytes(QStringLiteral("c.txt"), "x");
        fx.window.reloadConfigsList();
        if (exists)
            fx.writeBytes(QStringLiteral("c.txt"), bytes);
        else
            QVERIFY(QFile::remove(fx.path(QStringLiteral("c.txt"))));
        fx.window.show();
        fx.clickRow(0);
        QCOMPARE(fx.window.lastSelectedIndex(), 0);
        QCOMPARE(fx.window.selectedConfigName(), QStringLiteral("c"));
        // The choice is kept both in the window and in the shared state, and a click must bring
        // both to the same name.
        QCOMPARE(fx.state.selectedConfigName(), QStringLiteral("c"));
        QVERIFY(fx.form().GConfigEdit->isVisible());
        QVERIFY(fx.form().GVektan->isVisible());
        QCOMPARE(fx.form().LConfigFileFound->text(), caption);
        QCOMPARE(statusColour(fx), colour);
    }

    void reloadWithoutSelectionLeavesStatusAlone()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("b.txt"), "{}");
        fx.writeBytes(QStringLiteral("A.txt"), "{}");
        fx.window.reloadConfigsList();
        // With nothing selected there is no file to report on, so the button may renew the list
        // but must leave the caption as it was.
        const QString before = fx.form().LConfigFileFound->text();
        fx.writeBytes(QStringLiteral("c.txt"), "{}");
        QTest::mouseClick(fx.form().BReloadConfigs, Qt::LeftButton);
        QCOMPARE(fx.listed(), QStringList({"A", "b", "c"}));
        QVERIFY(fx.form().GConfigEdit->isHidden());
        QCOMPARE(fx.form().LConfigFileFound->text(), before);
        QVERIFY(fx.ui.calls.isEmpty());
    }

    void reloadClearsTheSelection()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        fx.window.reloadConfigsList();
        fx.window.selectConfigInListByIndex(0);
        QVERIFY(!fx.form().GConfigEdit->isHidden());
        QTest::mouseClick(fx.form().BReloadConfigs, Qt::LeftButton);
        // A reload drops the choice everywhere it is kept: the window's index and name, the shared
        // state, the two groups and the list's own selection. One of them left behind would
        // disagree with the rest about what is chosen.
        QCOMPARE(fx.window.lastSelectedIndex(), -1);
        QVERIFY(fx.window.selectedConfigName().isEmpty());
        QVERIFY(fx.state.selectedConfigName().isEmpty());
        QVERIFY(fx.form().GConfigEdit->isHidden());
        QVERIFY(fx.form().GVektan->isHidden());
        QVERIFY(fx.form().LBConfigs->selectionModel()->selectedIndexes().isEmpty());
    }

    void sameEntryAgainDoesNotRefresh()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{\"x\":1}");
        fx.window.reloadConfigsList();
        fx.window.show();
        fx.clickRow(0);
        const QString found = fx.form().LConfigFileFound->text();
        QVERIFY(found.endsWith(QStringLiteral("найден и корректен")));
        // Removed without telling the window. A refresh would now turn the caption to «не найден»,
        // so a caption that stays as it was proves that neither the click nor the call below, both
        // on the entry already chosen, caused one.
        QVERIFY(QFile::remove(fx.path(QStringLiteral("a.txt"))));
        fx.clickRow(0);
        fx.window.selectConfigInListByIndex(0);
        QCOMPARE(fx.form().LConfigFileFound->text(), found);
    }

    void selectByNameIsExact()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("Office.txt"), "{}");
        // The trailing space is part of the name. «office» therefore matches neither entry: one
        // differs by its capital letter, the other by the space. Trimming or ignoring case in the
        // lookup would select an entry the caller did not name.
        fx.writeBytes(QStringLiteral("office .txt"), "{}");
        fx.window.reloadConfigsList();
        fx.window.selectConfigInList(QStringLiteral("office"));
        QCOMPARE(fx.window.lastSelectedIndex(), -1);
        QVERIFY(fx.form().GConfigEdit->isHidden());
        fx.window.selectConfigInList(QStringLiteral("office "));
        QCOMPARE(fx.window.selectedConfigName(), QStringLiteral("office "));
        QVERIFY(!fx.form().GVektan->isHidden());
    }

    void keyboardSelectionRunsTheHandler()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        fx.writeBytes(QStringLiteral("b.txt"), "{\"b\":2}");
        fx.window.reloadConfigsList();
        fx.window.show();
        fx.clickRow(0);
        // Moves from row 0 to row 1 without the mouse, so the window must answer to the change of
        // the entry itself and not to clicks alone.
        QTest::keyClick(fx.form().LBConfigs, Qt::Key_Down);
        QCOMPARE(fx.window.selectedConfigName(), QStringLiteral("b"));
        QVERIFY(fx.form().LConfigFileFound->text().contains(QStringLiteral("\"b\" найден")));
    }

    // Each action is a small script that the test body reads, run after a plain click has chosen
    // «a». The entry expected is the one the last key or click fell on.
    void controlKeyNeverTakesTheChoiceAway_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Ctrl+click on the chosen entry") << "ctrl+click 0"
                                                        << "a";
        QTest::newRow("Ctrl+Space on the chosen entry") << "ctrl+space"
                                                        << "a";
        QTest::newRow("Ctrl+click twice") << "ctrl+click 0 twice"
                                          << "a";
        QTest::newRow("Ctrl+click on another entry") << "ctrl+click 1"
                                                     << "b";
        QTest::newRow("Ctrl+Down, then Ctrl+Space") << "ctrl+down ctrl+space"
                                                    << "b";
    }

    void controlKeyNeverTakesTheChoiceAway()
    {
        QFETCH(QString, action);
        QFETCH(QString, chosen);
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        fx.writeBytes(QStringLiteral("b.txt"), "{}");
        fx.window.reloadConfigsList();
        fx.window.show();
        fx.clickRow(0);
        QListView* list = fx.form().LBConfigs;
        // Clicks are sent to the viewport, because visualRect() gives positions in its coordinates
        // and an item view takes its mouse events there.
        const auto ctrlClick = [&](int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualRect(list->model()->index(row, 0)).center());
        };
        if (action == u"ctrl+click 0") {
            ctrlClick(0);
        } else if (action == u"ctrl+click 0 twice") {
            ctrlClick(0);
            ctrlClick(0);
        } else if (action == u"ctrl+click 1") {
            ctrlClick(1);
        } else {
            // Two rows of the table end here. «ctrl+space» presses Space on the entry already
            // chosen; the other first moves from «a» down to «b», so that Space falls on «b».
            if (action.startsWith(u"ctrl+down"))
                QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
            QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        }
        QCOMPARE(fx.window.selectedConfigName(), chosen);
        // Ctrl with a click or Space can take a selected entry out of an ordinary list view's
        // selection. The view is therefore checked as well as the window: exactly one row is
        // selected, and it is the row of the chosen name.
        QCOMPARE(fx.form().LBConfigs->selectionModel()->selectedIndexes().size(), 1);
        QCOMPARE(fx.listed().at(fx.form().LBConfigs->selectionModel()->selectedIndexes().first().row()), chosen);
        QVERIFY(fx.form().GConfigEdit->isVisible());
        QVERIFY(fx.form().GVektan->isVisible());
    }

    void entryChosenByACommandIsScrolledIntoView_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("add") << "add";
        QTest::newRow("rename") << "rename";
    }

    void entryChosenByACommandIsScrolledIntoView()
    {
        QFETCH(QString, command);
        WindowFixture fx;
        // Sixty rows, c00 to c59, are more than the list's height can show. Padding to two digits
        // keeps the names in number order, and «zz» sorts after them all.
        for (int i = 0; i < 60; ++i)
            fx.writeBytes(QStringLiteral("c%1.txt").arg(i, 2, 10, QLatin1Char('0')), "{}");
        fx.window.reloadConfigsList();
        fx.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fx.window));
        fx.ui.inputAnswers.enqueue(QStringLiteral("zz")); // listed last
        if (command == u"add") {
            QTest::mouseClick(fx.form().BAddConfig, Qt::LeftButton);
        } else {
            // Renaming works on the chosen entry, so one is chosen first: the top row, at the far
            // end from where «zz» will land.
            fx.clickRow(0);
            QTest::mouseClick(fx.form().BRenameConfig, Qt::LeftButton);
        }
        QCOMPARE(fx.window.selectedConfigName(), QStringLiteral("zz"));
        QListView* list = fx.form().LBConfigs;
        // The row is looked up by name because its number depends on the command: 60 after adding
        // to sixty entries, 59 after renaming one of them. visualRect() is in viewport
        // coordinates, so a row that was not scrolled to lies outside the viewport's rectangle.
        const QRect row = list->visualRect(list->model()->index(int(fx.listed().indexOf(QStringLiteral("zz"))), 0));
        QVERIFY2(
            list->viewport()->rect().contains(row),
            qPrintable(QStringLiteral("row at y %1, %2 pixels shown").arg(row.y()).arg(list->viewport()->height())));
    }

    // A long list filled before the window is shown is laid out in batches as the event loop
    // runs; an entry chosen from code meanwhile is still scrolled to at once.
    void entryChosenInAListStillBeingLaidOutIsScrolledIntoView()
    {
        WindowFixture fx;
        // Four digits keep the text order equal to the number order, so c2999 stands at index
        // 2999.
        for (int i = 0; i < 3000; ++i)
            fx.writeBytes(QStringLiteral("c%1.txt").arg(i, 4, 10, QLatin1Char('0')), "{}");
        fx.window.reloadConfigsList();
        // Nothing runs the event loop between the filling and this choice, so batches that wait
        // for the loop are not laid out yet, and the scrolling must not count on them.
        fx.window.selectConfigInList(QStringLiteral("c2999"));
        QCOMPARE(fx.window.lastSelectedIndex(), 2999);
        QListView* list = fx.form().LBConfigs;
        const QRect row = list->visualRect(list->model()->index(2999, 0));
        QVERIFY2(
            list->viewport()->rect().contains(row),
            qPrintable(QStringLiteral("row at y %1, %2 pixels shown").arg(row.y()).arg(list->viewport()->height())));
    }

    void listEntriesCannotBeEditedInPlace()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        fx.window.reloadConfigsList();
        fx.window.show();
        QListView* list = fx.form().LBConfigs;
        const QPoint centre = list->visualRect(list->model()->index(0, 0)).center();
        // A double click and F2 are the usual ways to start editing an entry in an item view; both
        // are tried before looking for an editor.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::keyClick(list, Qt::Key_F2);
        // An open editor would be a line edit somewhere beneath the list, which findChild()
        // searches at every depth. Finding none is as good as finding a hidden one.
        const QLineEdit* editor = list->findChild<QLineEdit*>();
        QVERIFY(!editor || !editor->isVisible());
        QCOMPARE(fx.listed(), QStringList{QStringLiteral("a")});
        QCOMPARE(fx.window.selectedConfigName(), QStringLiteral("a"));
    }

    void directoryFieldFeedsSharedState()
    {
        WindowFixture fx;
        // Typed at the end of the path already in the field, so the setting becomes that path with
        // /x added. No button confirms it: the typing itself must reach the store.
        QTest::keyClicks(fx.form().EConfigsDir, QStringLiteral("/x"));
        QCOMPARE(fx.store.settings().configsDir(), fx.tmp.path() + QStringLiteral("/x"));
        fx.form().ChMakeBackups->click();
        QVERIFY(fx.store.settings().makeBackups());
    }

    void statusRefreshFromAnotherThreadReachesTheWindow()
    {
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), QByteArray());
        fx.window.reloadConfigsList();
        fx.window.selectConfigInList(QStringLiteral("a"));
        QVERIFY(fx.form().LConfigFileFound->text().endsWith(QStringLiteral("является пустым")));

        // The file is filled after the choice, with no reload and no click, so only the refresh
        // that the worker asks for can change the caption.
        fx.writeBytes(QStringLiteral("a.txt"), "{\"stored\":true}");
        QThread* worker = QThread::create([&] { fx.state.requestStatusRefresh(); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        // The refresh is carried out on this thread, whose event loop runs while QTRY_VERIFY
        // waits; wait() above does not run it.
        QTRY_VERIFY(fx.form().LConfigFileFound->text().endsWith(QStringLiteral("найден и корректен")));
        QCOMPARE(statusColour(fx), QColor(0, 128, 0));
    }

    void chooserAcceptCancelAndCreate()
    {
        WindowFixture fx;
        const QString start = fx.form().EConfigsDir->text();

        fx.ui.directoryAnswers.enqueue(QString()); // cancel
        fx.window.EConfigsDirClick();
        QCOMPARE(fx.form().EConfigsDir->text(), start);

        // Several levels are missing at once: accepting the choice must create the whole path, not
        // just its last part.
        const QString nested = fx.path(QStringLiteral("new/deeper/configs"));
        fx.ui.directoryAnswers.enqueue(nested);
        fx.window.EConfigsDirClick();
        QCOMPARE(fx.form().EConfigsDir->text(), nested);
        QCOMPARE(fx.store.settings().configsDir(), nested);
        QVERIFY(QFileInfo(nested).isDir());

        fx.ui.directoryAnswers.enqueue(QStringLiteral(""));
        fx.window.EConfigsDirClick();
        // After the failed choice the field keeps the directory accepted before it.
        QCOMPARE(fx.form().EConfigsDir->text(), nested);
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("application error: Unable to create directory."));
        // The first call on record belongs to the cancelled choice and shows that the chooser
        // opens at the directory in the field.
        QCOMPARE(fx.ui.calls.first(), QStringLiteral("choose directory: ") + start);

        // A chosen directory does not reload the list or move the current directory.
        const QString cwd = QDir::currentPath();
        fx.ui.directoryAnswers.enqueue(fx.tmp.path());
        fx.window.EConfigsDirClick();
        // The current directory belongs to the whole process, so moving it would shift every
        // relative path in use.
        QCOMPARE(QDir::currentPath(), cwd);
    }

    // The modifiers travel as int and are turned back into flags in the test, so the flag type
    // needs no column type of its own.
    void deleteKeyRemoves_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("plain") << int(Qt::NoModifier);
        QTest::newRow("shift") << int(Qt::ShiftModifier);
        QTest::newRow("ctrl") << int(Qt::ControlModifier);
    }

    void deleteKeyRemoves()
    {
        QFETCH(int, modifiers);
        WindowFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        fx.window.reloadConfigsList();
        fx.window.show();

        QTest::keyClick(fx.form().LBConfigs, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        QVERIFY(fx.ui.calls.isEmpty()); // no current entry: nothing happens

        fx.clickRow(0);
        fx.ui.confirmAnswers.enqueue(true);
        QTest::keyClick(fx.form().LBConfigs, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(fx.ui.calls, QStringList{"confirm: Вы уверены, что хотите удалить файл конфигурации \"a\""});
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("a.txt"))));
        // The model is asked as well as the disk: the entry must leave the list without a reload
        // from the test.
        QCOMPARE(fx.form().LBConfigs->model()->rowCount(), 0);
        QVERIFY(fx.form().GConfigEdit->isHidden());
    }

    void addButtonSelectsTheNewConfiguration()
    {
        WindowFixture fx;
        fx.window.reloadConfigsList();
        fx.ui.inputAnswers.enqueue(QStringLiteral("new"));
        QTest::mouseClick(fx.form().BAddConfig, Qt::LeftButton);
        QCOMPARE(fx.listed(), QStringList{"new"});
        QCOMPARE(fx.window.selectedConfigName(), QStringLiteral("new"));
        // A new configuration begins as an empty file, and its status is shown at once because the
        // command also selects it.
        QCOMPARE(fx.form().LConfigFileFound->text(), QStringLiteral("Файл конфигурации \"new\" является пустым"));

        // A failure escaping a command is shown and the window goes on.
        fx.form().EConfigsDir->setText(fx.path(QStringLiteral("missing")));
        // The field now names a directory that does not exist, so making the file there fails. The
        // failure must end in a box and not in the event loop, and the list keeps the entry it
        // had.
        fx.ui.inputAnswers.enqueue(QStringLiteral("other"));
        QTest::mouseClick(fx.form().BAddConfig, Qt::LeftButton);
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("application error: Invalid filename."));
        QCOMPARE(fx.listed(), QStringList{"new"});
    }

    void clickIntoTheFieldOpensTheChooser()
    {
        WindowFixture fx;
        fx.window.show();
        fx.ui.directoryAnswers.enqueue(QString());
        QTest::mouseClick(fx.form().EConfigsDir, Qt::LeftButton);
        // Exactly one call: the press, the release and the focus that come with a click must
        // together open the chooser once.
        QCOMPARE(fx.ui.calls.size(), 1);
        QVERIFY(fx.ui.calls.first().startsWith(QStringLiteral("choose directory: ")));
    }
};

// Creates a QApplication, which widgets cannot do without; the guiless main used for tests without
// widgets would not serve here.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
