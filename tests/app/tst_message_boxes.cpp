/*
 * Opens the message boxes, the input box, the directory dialog and the progress box for real, and
 * checks their button texts and fonts against a main window built once for the run. Opening a
 * modal dialog blocks the caller, so a test queues its inspection first with onNextDialog and then
 * makes the blocking call. The queued step runs inside the dialog's own event loop, records what
 * it sees and ends the dialog, which lets the call return. The checks on the recorded values come
 * after that.
 */
#include "app/app_state.h"
#include "app/directory_dialog.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/start_up.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Runs `step` on the next modal dialog that opens, once its own event loop runs; the step
// looks at it and ends it. Waits for the dialog by events, not by time.
void onNextDialog(std::function<void(QWidget*)> step, QWidget* previous = nullptr)
{
    // A zero timer fires once per pass of whichever event loop is running, so the wait carries
    // over from the test into the dialog's nested loop. The lambda is mutable because it moves
    // `step` on into the next try.
    QTimer::singleShot(0, qApp, [step = std::move(step), previous]() mutable {
        QWidget* dialog = QApplication::activeModalWidget();
        // `previous` is skipped because an outer dialog stays the active modal one until the inner
        // one opens. The pointer is only compared, never dereferenced.
        if (!dialog || dialog == previous || !dialog->isVisible()) {
            onNextDialog(std::move(step), previous);
            return;
        }
        step(dialog);
    });
}

// Hidden buttons are left out and the mnemonic mark is stripped from a copy of the text. The
// result is sorted, so it doesn't depend on the platform's button order.
QStringList buttonTexts(QWidget* dialog)
{
    QStringList texts;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible())
            texts << button->text().remove(u'&');
    }
    texts.sort();
    return texts;
}

// Gives null when no visible button has the text; look() then closes the dialog instead.
QAbstractButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->text().remove(u'&') == text)
            return button;
    }
    return nullptr;
}

} // namespace

// The real boxes and dialogs, offscreen, in a locale that is not Russian (see CMakeLists).
class TestMessageBoxes : public QObject {
    Q_OBJECT

    QTemporaryDir xdg_;
    // Declared so that the window is destroyed before the services, the ui and the state it is
    // built from.
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ScriptedUi> windowUi_;
    std::unique_ptr<WindowServicesFixture> services_;
    std::unique_ptr<MainWindow> window_;

    // Opens a box through `open`; the dialog's button texts and whether it had the window's
    // font are recorded, then the dialog is ended with `answer`.
    struct Seen {
        QStringList buttons;
        bool windowFont = false;
    };
    Seen look(const std::function<void()>& open, const QString& answer)
    {
        Seen seen;
        // Capturing by reference works because open() doesn't return until this step has ended the
        // dialog.
        onNextDialog([&](QWidget* dialog) {
            seen.buttons = buttonTexts(dialog);
            seen.windowFont = dialog->font() == window_->font();
            // One button with another font, even a hidden one, turns the result false.
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
                seen.windowFont = seen.windowFont && button->font() == window_->font();
            // Without the expected button the dialog is still closed, so a wrong text shows up as
            // a failed comparison and not as a hang.
            if (QAbstractButton* button = buttonNamed(dialog, answer))
                button->click();
            else
                dialog->close();
        });
        open();
        return seen;
    }

private slots:
    void initTestCase()
    {
        // Set before the application is prepared and the state is built, so a config path looked
        // up from here on lies in the temporary directory.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.path()));
        prepareApplication();
        state_ = std::make_unique<AppState>();
        windowUi_ = std::make_unique<ScriptedUi>();
        services_ = std::make_unique<WindowServicesFixture>(*state_);
        window_ = std::make_unique<MainWindow>(*state_, *windowUi_, services_->services());
        QVERIFY(window_->font() != QFont()); // the window's own font, so the comparison below means something
    }

    void cleanupTestCase() { window_.reset(); }

    void russianButtonsInTheWindowsFont_data()
    {
        // `box` selects the branch in the test, and a name that matches none runs the progress
        // box. `buttons` must be in sorted order, as buttonTexts gives them: "Да" before "Нет".
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("information") << "info" << QStringList{"OK"};
        QTest::newRow("warning") << "warning" << QStringList{"OK"};
        QTest::newRow("error") << "error" << QStringList{"OK"};
        QTest::newRow("application error") << "application error" << QStringList{"OK"};
        QTest::newRow("confirmation") << "confirm" << QStringList{"Да", "Нет"};
        QTest::newRow("input box") << "input" << QStringList{"OK", "Отмена"};
        QTest::newRow("directory dialog") << "directory" << QStringList{"OK", "Отмена"};
        QTest::newRow("progress box") << "progress" << QStringList{"Отмена"};
    }

    void russianButtonsInTheWindowsFont()
    {
        // A QVERIFY or QCOMPARE that fails inside one of these lambdas leaves only the lambda; the
        // failure is recorded and the test goes on to the checks at the end.
        QFETCH(QString, box);
        QFETCH(QStringList, buttons);
        MessageBoxes boxes;
        Seen seen;
        if (box == u"info")
            seen = look([&] { boxes.showInfoMessage(QStringLiteral("Сведения")); }, QStringLiteral("OK"));
        else if (box == u"warning")
            seen = look([&] { boxes.showWarningMessage(QStringLiteral("Внимание")); }, QStringLiteral("OK"));
        else if (box == u"error")
            seen = look([&] { boxes.showErrorMessage(QStringLiteral("Ошибка")); }, QStringLiteral("OK"));
        else if (box == u"application error")
            seen = look([&] { boxes.showApplicationError(QStringLiteral("Сбой")); }, QStringLiteral("OK"));
        else if (box == u"confirm")
            seen = look([&] { QVERIFY(!boxes.confirmAction(QStringLiteral("Удалить?"))); }, QStringLiteral("Нет"));
        else if (box == u"input")
            seen = look([&] { QCOMPARE(boxes.inputText(QStringLiteral("Имя"), QStringLiteral("Введите")), QString()); },
                        QStringLiteral("Отмена"));
        else if (box == u"directory")
            seen = look([&] { QVERIFY(!boxes.chooseDirectory(xdg_.path())); }, QStringLiteral("Отмена"));
        else
            seen = look(
                [&] {
                    // The work is empty, so this row needs the box to show even for work that is
                    // done at once.
                    boxes.runWithProgress(
                        QStringLiteral("Связь"), [] {}, [] {});
                },
                QStringLiteral("Отмена"));
        QCOMPARE(seen.buttons, buttons);
        QVERIFY(seen.windowFont);
    }

    // The question of the directory dialog before it creates a directory.
    void directoryDialogAsksInRussianButtons()
    {
        MessageBoxes boxes;
        QStringList asked;
        onNextDialog([&](QWidget* chooser) {
            chooser->findChild<QLineEdit*>(QStringLiteral("dirName"))->setText(xdg_.path() + QStringLiteral("/new"));
            // Queued before the click on OK, since the click doesn't return while the question is
            // open.
            onNextDialog(
                [&, chooser](QWidget* question) {
                    asked = buttonTexts(question);
                    // Closing the question makes the chooser active again; this step, queued
                    // first, then closes it so that chooseDirectory can return.
                    onNextDialog([](QWidget* again) { again->close(); }, question);
                    question->close(); // No: back to the chooser
                },
                chooser);
            buttonNamed(chooser, QStringLiteral("OK"))->click();
        });
        QVERIFY(!boxes.chooseDirectory(xdg_.path()));
        QCOMPARE(asked, QStringList({"Да", "Нет"}));
        QVERIFY(!QFileInfo::exists(xdg_.path() + QStringLiteral("/new")));
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_message_boxes.moc"
