/*
 * Floods an AppState with status refresh requests from a worker thread while the receiving thread
 * runs no event loop, then checks that they arrive there as one call. The receiver takes the
 * refresh inside its slot, and a further request must then bring a second call.
 */
#include "app/app_state.h"

#include <QTest>
#include <QThread>
#include <atomic>

class TestAppState : public QObject {
    Q_OBJECT
private slots:
    void refreshFromAnotherThreadReachesTheReceiverThreadMerged()
    {
        AppState state;
        QObject receiver;
        int runs = 0;
        bool onReceiverThread = true;
        connect(
            &state, &AppState::statusRefreshRequested, &receiver,
            [&] {
                onReceiverThread = onReceiverThread && QThread::currentThread() == receiver.thread();
                state.statusRefreshTaken();
                ++runs;
            },
            Qt::QueuedConnection);

        std::atomic<bool> returned{false};
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < 1000; ++i)
                state.requestStatusRefresh();
            returned = true;
        });
        worker->start();
        // The requests never wait for the receiving thread, which is not running its loop now.
        QVERIFY(worker->wait(10000));
        QVERIFY(returned);
        // Joining the worker runs no event loop here, so the merged call is still queued;
        // QTRY_COMPARE below is what lets it in.
        QCOMPARE(runs, 0);
        QTRY_COMPARE(runs, 1);
        QVERIFY(onReceiverThread);

        // Once taken, a new request queues a new refresh.
        state.requestStatusRefresh();
        QTRY_COMPARE(runs, 2);
        delete worker;
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_app_state.moc"
