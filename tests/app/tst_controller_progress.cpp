// Clicks go through the window system, where a modal box keeps them from other windows.
#define QTEST_QPA_MOUSE_HANDLING

#include "app/message_boxes.h"
#include "commands/controller_commands.h"
#include "tests/support/fake_controller.h"
#include "tests/support/held_lookup.h"
#include "tests/support/store_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// The program's own progress box; the other boxes are recorded instead of shown.
class ProgressBoxUi final : public UserInterface {
public:
    QStringList calls;

    void showInfoMessage(const QString& text) override { calls << QStringLiteral("info: ") + text; }
    void showWarningMessage(const QString& text) override { calls << QStringLiteral("warning: ") + text; }
    void showErrorMessage(const QString& text) override { calls << QStringLiteral("error: ") + text; }
    bool confirmAction(const QString& text) override
    {
        calls << QStringLiteral("confirm: ") + text;
        return true;
    }
    void showApplicationError(const QString& message) override
    {
        calls << QStringLiteral("application error: ") + message;
    }
    QString inputText(const QString&, const QString&) override { return QString(); }
    std::optional<QString> chooseDirectory(const QString&) override { return std::nullopt; }
    void openWithDesktop(const QUrl&) override {}
    Outcome runWithProgress(const QString& text, const std::function<void()>& work,
                            const std::function<void()>& cancel) override
    {
        calls << QStringLiteral("progress: ") + text;
        return boxes_.runWithProgress(text, work, cancel);
    }

private:
    MessageBoxes boxes_;
};

// A window with the check button, wired as the main window wires it, over a controller whose
// name takes as long to look up as the test wants.
struct ProgressFixture : StoreFixture, ControllerView {
    FakeController fake;
    HeldLookup lookup;
    ProgressBoxUi ui;
    ControllerClient client{ControllerClient::Limits(), lookup.function()};
    ControllerCommands commands{store, ui, *this, client};
    QWidget window;
    QPushButton* check = new QPushButton(QStringLiteral("Проверить доступность контроллера"), &window);

    ProgressFixture()
    {
        check->setGeometry(10, 10, 240, 30);
        window.resize(300, 60);
        QObject::connect(check, &QPushButton::clicked, check, [this] { commands.BCheckVektanClick(); });
    }
    ~ProgressFixture() override { lookup.release(); }

    QString controllerAddressText() const override { return QStringLiteral("controller.test"); }
    QString controllerPortText() const override { return QString::number(fake.port()); }
    QString selectedConfigName() const override { return QStringLiteral("office"); }
    QString progressLine() const
    {
        return QStringLiteral("progress: Обмен данными с контроллером controller.test:%1…").arg(fake.port());
    }
};

QProgressDialog* shownProgressBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Runs `action` from the event loop once `ready` holds (or after about ten seconds, so that
// a failure ends the test instead of hanging it). Every look is a new single-shot timer: a
// timer does not fire again inside an event loop that its own slot has started.
void whenReady(const std::function<bool()>& ready, const std::function<void()>& action, int looksLeft = 2000)
{
    QTimer::singleShot(5, [=] {
        if (looksLeft == 0 || ready())
            action();
        else
            whenReady(ready, action, looksLeft - 1);
    });
}

enum class CancelBy { Button, Escape, Closing };

} // namespace

class TestControllerProgress : public QObject {
    Q_OBJECT
private slots:
    // While a cancelled request's thread still waits for its name lookup, the box stays up
    // and keeps the window from taking a second command; the request then ends without
    // having sent anything, and the next command works.
    void cancelKeepsTheWindowBlockedUntilTheRequestHasEnded_data()
    {
        QTest::addColumn<int>("cancelBy");
        QTest::newRow("Отмена button") << int(CancelBy::Button);
        QTest::newRow("Escape key") << int(CancelBy::Escape);
        QTest::newRow("closing the box") << int(CancelBy::Closing);
    }

    void cancelKeepsTheWindowBlockedUntilTheRequestHasEnded()
    {
        QFETCH(int, cancelBy);
        ProgressFixture fx;
        fx.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fx.window));

        QPointer<QProgressDialog> box;
        bool shownWhileCancelling = false;
        QString labelWhileCancelling;
        bool modalWhileCancelling = false;
        QStringList callsAfterSecondClick;
        int lookupsAfterSecondClick = 0;

        whenReady([&] { return fx.lookup.callers() == 1 && shownProgressBox(); },
                  [&] {
                      box = shownProgressBox();
                      if (box) {
                          switch (CancelBy(cancelBy)) {
                          case CancelBy::Button:
                              for (QPushButton* b : box->findChildren<QPushButton*>())
                                  QTest::mouseClick(b, Qt::LeftButton);
                              break;
                          case CancelBy::Escape:
                              QTest::keyClick(box.data(), Qt::Key_Escape);
                              break;
                          case CancelBy::Closing:
                              box->close();
                              break;
                          }
                      }
                      shownWhileCancelling = box && box->isVisible();
                      labelWhileCancelling = box ? box->labelText() : QString();
                      modalWhileCancelling = box && QApplication::activeModalWidget() == box;
                      // The person presses the same button again, then the lookup returns.
                      whenReady([] { return true; },
                                [&] {
                                    callsAfterSecondClick = fx.ui.calls;
                                    lookupsAfterSecondClick = fx.lookup.callers();
                                    fx.lookup.release();
                                });
                      QTest::mouseClick(fx.check, Qt::LeftButton);
                  });
        QTest::mouseClick(fx.check, Qt::LeftButton);

        QVERIFY(shownWhileCancelling);
        QCOMPARE(labelWhileCancelling, QStringLiteral("Отмена…"));
        QVERIFY(modalWhileCancelling);
        QCOMPARE(callsAfterSecondClick, QStringList{fx.progressLine()});
        QCOMPARE(lookupsAfterSecondClick, 1);
        QCOMPARE(fx.ui.calls, QStringList{fx.progressLine()}); // a cancel shows no message
        QVERIFY(!shownProgressBox());

        // Nothing of the cancel is left over; the cancelled request never connected.
        fx.fake.answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\na;b;c;d");
        QTest::mouseClick(fx.check, Qt::LeftButton);
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("info: Серийный номер: a\rВерсия программы: b\r"
                                                    "Версия web-интерфейса: c\rВерсия загрузчика: d"));
        QCOMPARE(fx.fake.connectionCount(), 1);
        QCOMPARE(fx.fake.requests().size(), 1);
    }
};

QTEST_MAIN(TestControllerProgress)
#include "tst_controller_progress.moc"
