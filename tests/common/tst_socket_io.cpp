#include "common/socket_io.h"
#include "tests/support/test_threads.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <csignal>
#include <limits>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// A connected pair of stream sockets, with a small send buffer so that writes come out partial.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            const int small = 4096;
            ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }
    }
    ~SocketPair()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void closeWriter()
    {
        ::close(fds[0]);
        fds[0] = -1;
    }
    // Ends whatever waits on the pair: a reader of fds[1] sees the close, and a writer's sends
    // into fds[0] fail. (fds[0] itself may be closed by a writer meanwhile.)
    void shutDown() { ::shutdown(fds[1], SHUT_RDWR); }
};

// Whether the thread `tid` of this process is asleep in a wait (its state "S").
bool threadSleeps(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "S";
}

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 251);
    return bytes;
}
} // namespace

class TestSocketIo : public QObject {
    Q_OBJECT
private slots:
    void sendAllPiecesKeepsOrder_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::newRow("one piece") << QByteArrayList{pattern(100000, 'a')};
        QTest::newRow("head and a large body") << QByteArrayList{pattern(200, 'h'), pattern(3 << 20, 'b')};
        QTest::newRow("empty pieces between")
            << QByteArrayList{QByteArray(), pattern(5000, 'x'), QByteArray(), pattern(1, 'y'), QByteArray()};
        QByteArrayList many;
        for (int i = 0; i < 21; ++i)
            many.append(pattern(1 + i * 7919, char('a' + i)));
        QTest::newRow("more pieces than one write takes") << many;
        QTest::newRow("nothing at all") << QByteArrayList{QByteArray()};
    }

    void sendAllPiecesKeepsOrder()
    {
        QFETCH(QByteArrayList, pieces);
        SocketPair pair;
        QByteArray received;
        TestThreads threads([&pair] { pair.shutDown(); });
        threads.start([&] {
            SocketReader r(pair.fds[1], 10000, qint64(1) << 30);
            r.readToClose(received);
        });
        QList<QByteArrayView> views;
        for (const QByteArray& p : pieces)
            views.append(p);
        const IoStatus status = sendAllPieces(pair.fds[0], views.data(), int(views.size()), 10000, -1).status;
        pair.closeWriter();
        threads.join();
        QCOMPARE(status, IoStatus::Ok);
        QCOMPARE(received.size(), pieces.join().size());
        QVERIFY(received == pieces.join());
    }

    void readExactlyTakesNoMoreThanAsked()
    {
        // A line, a body much larger than one read, and what follows it.
        SocketPair pair;
        const QByteArray body = pattern(2 << 20, 'q');
        TestThreads threads([&pair] { pair.shutDown(); });
        threads.start([&] {
            const QByteArray all = "first line\r\n" + body + "after\nrest";
            sendAllBytes(pair.fds[0], all, 10000, -1);
            pair.closeWriter();
        });
        SocketReader r(pair.fds[1], 10000, qint64(1) << 30);
        QByteArray line, got, tail;
        QCOMPARE(r.readLine(line).status, IoStatus::Ok);
        QCOMPARE(line, QByteArray("first line"));
        QCOMPARE(r.readExactly(body.size(), got).status, IoStatus::Ok);
        QVERIFY(got == body);
        QCOMPARE(r.readLine(line).status, IoStatus::Ok);
        QCOMPARE(line, QByteArray("after"));
        QCOMPARE(r.readToClose(tail).status, IoStatus::Ok);
        QCOMPARE(tail, QByteArray("rest"));
        QCOMPARE(r.consumed(), qint64(12 + body.size() + 10));
    }

    void readExactlyTakesMemoryOnlyAsBytesArrive_data()
    {
        QTest::addColumn<qint64>("stated");
        QTest::addColumn<qsizetype>("sent");
        QTest::newRow("64 MiB stated, nothing sent") << qint64(64 * 1024 * 1024) << qsizetype(0);
        QTest::newRow("64 MiB stated, 13 bytes sent") << qint64(64 * 1024 * 1024) << qsizetype(13);
        QTest::newRow("64 MiB stated, 3 MiB sent") << qint64(64 * 1024 * 1024) << qsizetype(3 * 1024 * 1024 + 5);
        QTest::newRow("the largest length stated, 100 KiB sent") << qint64(0x7FFFFFFF) << qsizetype(100 * 1024);
    }

    void readExactlyTakesMemoryOnlyAsBytesArrive()
    {
        // A peer states a length (a Content-Length, a chunk size), sends less and closes.
        QFETCH(qint64, stated);
        QFETCH(qsizetype, sent);
        SocketPair pair;
        const QByteArray body = pattern(sent, 'b');
        TestThreads threads([&pair] { pair.shutDown(); });
        threads.start([&] {
            sendAllBytes(pair.fds[0], "head\r\n" + body, 10000, -1);
            pair.closeWriter();
        });
        SocketReader r(pair.fds[1], 10000, std::numeric_limits<qint64>::max());
        QByteArray line, got;
        QCOMPARE(r.readLine(line).status, IoStatus::Ok);
        QCOMPARE(r.readExactly(stated, got).status, IoStatus::Closed);
        QVERIFY(got == body); // what came is kept
        // Room for what came, at most twice over, and never the stated length ahead of it.
        QVERIFY2(got.capacity() <= 2 * sent + 64 * 1024, qPrintable(QString::number(got.capacity())));
    }

    void readSomeHandsOutWhatCameInOrder()
    {
        SocketPair pair;
        const QByteArray body = pattern(300000, 's');
        TestThreads threads([&pair] { pair.shutDown(); });
        threads.start([&] {
            sendAllBytes(pair.fds[0], "line\n" + body, 10000, -1);
            pair.closeWriter();
        });
        SocketReader r(pair.fds[1], 10000, qint64(1) << 30);
        QByteArray line, got;
        QCOMPARE(r.readLine(line).status, IoStatus::Ok);
        QByteArrayView piece;
        IoStatus status;
        while ((status = r.readSome(7000, piece).status) == IoStatus::Ok) {
            QVERIFY(!piece.isEmpty() && piece.size() <= 7000);
            got += piece;
        }
        QCOMPARE(status, IoStatus::Closed);
        QVERIFY(got == body);
        QCOMPARE(r.consumed(), qint64(5 + body.size()));
    }

    void readsStopAtTheLimit()
    {
        SocketPair pair;
        TestThreads threads([&pair] { pair.shutDown(); }); // lets the writer's last wait end
        threads.start([&] { sendAllBytes(pair.fds[0], pattern(50000, 'z'), 10000, -1); });
        SocketReader r(pair.fds[1], 10000, 20000);
        QByteArray got;
        QCOMPARE(r.readExactly(50000, got).status, IoStatus::TooLarge);
        QVERIFY(got.size() <= 20000 + 16 * 64 * 1024);
    }

    void wakeUpStopsAReadWhileDataKeepsComing()
    {
        // The peer never stops sending, and the read has no limit: it ends by the wake-up alone.
        // The wake-up comes once the reader has demonstrably taken bytes in this read: the writer
        // has sent far more than the socket can hold.
        constexpr qint64 kSentBeforeWaking = qint64{8} << 20;
        SocketPair pair;
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        QVERIFY(wake >= 0);
        const auto closeWake = qScopeGuard([wake] { ::close(wake); });
        std::atomic<bool> stop{false};
        std::atomic<qint64> sent{0};
        std::atomic<bool> woken{false};
        TestThreads threads([&] {
            stop = true;
            pair.shutDown();
        });
        threads.start([&] {
            const QByteArray chunk = pattern(64 * 1024, 'w');
            while (!stop) {
                const IoResult result = sendAllBytes(pair.fds[0], chunk, 200, -1);
                if (result.status == IoStatus::Failed)
                    break;
                if (result.ok())
                    sent += chunk.size();
            }
        });
        threads.start([&] {
            while (!stop && sent < kSentBeforeWaking)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const quint64 one = 1;
            woken = !stop && ::write(wake, &one, sizeof one) == sizeof one;
        });
        SocketReader r(pair.fds[1], 60000, std::numeric_limits<qint64>::max(), wake);
        QByteArray got;
        const IoStatus status = r.readToClose(got).status;
        stop = true;
        threads.join();
        QCOMPARE(status, IoStatus::Cancelled);
        QVERIFY(woken);
        // All but what the socket held was read before the wake-up.
        QVERIFY2(got.size() >= kSentBeforeWaking / 2, qPrintable(QString::number(got.size())));
        QVERIFY(got.startsWith(pattern(64 * 1024, 'w')));
    }

    // Signals that reach a thread while it waits for data (a handler without SA_RESTART, which
    // a wait is never restarted by anyway) do not end the read: it goes on waiting and takes
    // the line when it comes.
    void signalsDuringAWaitDoNotEndTheRead()
    {
        struct sigaction quiet {};
        struct sigaction old {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        QCOMPARE(::sigaction(SIGUSR1, &quiet, &old), 0);
        const auto restore = qScopeGuard([&old] { ::sigaction(SIGUSR1, &old, nullptr); });
        SocketPair pair;
        const pthread_t reader = ::pthread_self();
        const pid_t readerTid = ::gettid();
        std::atomic<bool> stop{false};
        std::atomic<int> signalsSent{0};
        TestThreads threads([&] {
            stop = true;
            pair.shutDown();
        });
        threads.start([&] {
            // Each signal, and then the line, once the reader is asleep in its wait.
            for (int step = 0; step < 4 && !stop;) {
                if (!threadSleeps(readerTid)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (step++ < 3) {
                    ::pthread_kill(reader, SIGUSR1);
                    ++signalsSent;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else {
                    ::send(pair.fds[0], "line\n", 5, MSG_NOSIGNAL);
                }
            }
        });
        SocketReader r(pair.fds[1], 60000, 1000);
        QByteArray line;
        const IoResult result = r.readLine(line);
        threads.join();
        QCOMPARE(signalsSent.load(), 3);
        QCOMPARE(result.status, IoStatus::Ok);
        QCOMPARE(line, QByteArray("line"));
    }

    void silenceEndsInTimeOut()
    {
        SocketPair pair;
        SocketReader r(pair.fds[1], 100, 1000);
        QByteArray line;
        QCOMPARE(r.readLine(line).status, IoStatus::TimedOut);
        pair.closeWriter();
        QCOMPARE(r.readLine(line).status, IoStatus::Closed);
    }
};

QTEST_GUILESS_MAIN(TestSocketIo)
#include "tst_socket_io.moc"
