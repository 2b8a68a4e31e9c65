#include "app/message_boxes.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

class TestProgressBox : public QObject {
    Q_OBJECT
private slots:
    void workRunsOffTheWindowThread()
    {
        MessageBoxes boxes;
        std::thread::id workThread;
        const Outcome outcome = boxes.runWithProgress(
            QStringLiteral("Обмен данными"), [&] { workThread = std::this_thread::get_id(); }, [] {});
        QCOMPARE(outcome, Outcome::Ok);
        QVERIFY(workThread != std::this_thread::get_id());
    }

    void cancelButtonEndsTheWork()
    {
        MessageBoxes boxes;
        std::atomic<bool> cancelled{false};
        int repaints = 0;
        QTimer pump;
        // While the work waits, the event loop keeps running: a timer ticks, then the
        // person presses "Отмена".
        connect(&pump, &QTimer::timeout, this, [&] {
            ++repaints;
            if (repaints < 3)
                return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QProgressDialog*>(w); dialog && dialog->isVisible()) {
                    QCOMPARE(dialog->labelText(), QStringLiteral("Обмен данными с контроллером 10.0.0.5:80"));
                    for (QPushButton* b : dialog->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("Отмена"))
                            b->click();
                }
            }
        });
        pump.start(50);
        const Outcome outcome = boxes.runWithProgress(
            QStringLiteral("Обмен данными с контроллером 10.0.0.5:80"),
            [&] {
                // Until the press, however long the event loop takes to get there (at most a
                // minute, so that a failure ends the test instead of hanging it).
                for (int i = 0; i < 2400 && !cancelled; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            },
            [&] { cancelled = true; });
        QCOMPARE(outcome, Outcome::Cancelled);
        QVERIFY(cancelled);
        QVERIFY(repaints >= 3);
    }

    // How a quit signal ends the box: every box is dismissed, then every event loop ends.
    // Either alone reaches the work, which would otherwise hold the program's end.
    void endFromOutsideCancelsTheWork_data()
    {
        QTest::addColumn<bool>("dismiss");
        QTest::addColumn<bool>("exitLoops");
        QTest::newRow("boxes dismissed") << true << false;
        // Last: after it, this thread's event loops end at once.
        QTest::newRow("every loop ended") << false << true;
    }

    void endFromOutsideCancelsTheWork()
    {
        QFETCH(bool, dismiss);
        QFETCH(bool, exitLoops);
        MessageBoxes boxes;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> started{false};
        QTimer pump;
        connect(&pump, &QTimer::timeout, this, [&] {
            if (!started)
                return;
            pump.stop();
            if (dismiss)
                boxes.dismissAll();
            if (exitLoops)
                QCoreApplication::exit(0);
        });
        pump.start(20);
        // Waits for the cancel, at most a minute: a work never cancelled ends late and is seen.
        const Outcome outcome = boxes.runWithProgress(
            QStringLiteral("Обмен данными"),
            [&] {
                started = true;
                for (int i = 0; i < 2400 && !cancelled; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            },
            [&] { cancelled = true; });
        QVERIFY(cancelled);
        QCOMPARE(outcome, Outcome::Cancelled);
    }
};

QTEST_MAIN(TestProgressBox)
#include "tst_progress_box.moc"
