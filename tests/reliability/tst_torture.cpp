// 32 clients store and read one configuration for TORTURE_SECONDS (5 by default) with
// backups on. Afterwards the file and every backup are each exactly one of the stored texts,
// no temporary file is left, and no descriptor or thread outlives the server.
#include "tests/support/raw_client.h"
#include "tests/support/reliability_report.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/web_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>

// Client threads alternate reads and stores over real connections while the main thread keeps the
// time. They only count what they see; the checks run on the main thread after they are joined,
// because a failing check returns from the test function.
class TestTorture : public QObject {
    Q_OBJECT
private slots:
    void storesAndReadsUnderLoad()
    {
        // Unset, non-numeric, zero and negative values all give 5.
        const int seconds =
            qEnvironmentVariableIntValue("TORTURE_SECONDS") > 0 ? qEnvironmentVariableIntValue("TORTURE_SECONDS") : 5;
        constexpr int kClients = 32;
        // Taken before the fixture and the server exist, for comparison once the server is
        // destroyed. Listing the directory opens a descriptor itself, but it does so in both
        // counts.
        const int fdsBefore = countEntries("/proc/self/fd");
        const int threadsBefore = countEntries("/proc/self/task");

        StoreFixture fx;
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("t.txt"), "{\"initial\":true}");
        QSet<QByteArray> stored; // every text a client sends, as the file holds it
        stored.insert("{\"initial\":true}");
        std::vector<QByteArrayList> texts(kClients);
        for (int i = 0; i < kClients; ++i)
            for (int n = 0; n < 4; ++n) {
                // Padding runs from 50 characters (client 0, text 0) to 6702 (client 31, text 3),
                // and no two texts are equally long, so a mixture of two saves matches none of
                // them.
                texts[i] << "{\"client\":" + QByteArray::number(i) + ",\"n\":" + QByteArray::number(n) + ",\"pad\":\"" +
                                QByteArray(50 + 211 * i + 37 * n, char('a' + (i + n) % 26)) + "\"}";
                // The file holds a line end after the text that was sent.
                stored.insert(texts[i].last() + "\r\n");
            }

        QMap<int, qint64> statuses;
        qint64 badReads = 0;
        qint64 failedReads = 0; // a file that is there always reads, whatever saves are under way
        qint64 reads = 0;
        {
            // The inner scope destroys the server before descriptors and threads are counted
            // again.
            WebServer server(fx.store, fx.selection, fx.path(QStringLiteral("VektanD_offline.html")));
            const Result<void> started = server.start(0);
            QVERIFY2(started.ok(), qPrintable(started.error()));
            const quint16 port = server.port();
            std::atomic<bool> stop{false};
            std::mutex mutex;
            std::vector<std::thread> clients;
            for (int i = 0; i < kClients; ++i) {
                // `i` is copied because the loop goes on changing it; the rest is shared by
                // reference and outlives the threads, which are joined in this scope.
                clients.emplace_back([&, i] {
                    for (int n = 0; !stop; ++n) {
                        QByteArray request;
                        if (n % 2) {
                            // Odd turns store: n = 1, 3, 5, 7 pick texts 0 to 3, and 9 starts
                            // again at 0. A thread touches only its own list, so this needs no
                            // lock.
                            const QByteArray& text = texts[i][(n / 2) % 4];
                            // 13 is the length of `OFFsendcon=t&`.
                            request = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(13 + text.size()) +
                                      "\r\n\r\nOFFsendcon=t&" + text;
                        } else {
                            request = "GET /?OFFgetcon=t HTTP/1.1\r\nHost: localhost\r\n\r\n";
                        }
                        // Done before the lock is taken; otherwise the clients would run one after
                        // another and put no load on the server.
                        const QByteArray answer = RawClient::exchange(port, request);
                        // A failed connection or an empty answer has no number here and counts as
                        // status 0, which the check on statuses rejects.
                        const int status = answer.mid(9, 3).toInt();
                        // Guards the status map and the three read counters until the end of the
                        // turn.
                        const std::lock_guard lock(mutex);
                        ++statuses[status];
                        if (n % 2 == 0 && status != 200)
                            ++failedReads;
                        if (n % 2 == 0 && status == 200) {
                            ++reads;
                            // The initial file was written without a line end, so its text is
                            // accepted both with and without one.
                            if (!stored.contains(answer.mid(answer.indexOf("\r\n\r\n") + 4)) &&
                                answer.mid(answer.indexOf("\r\n\r\n") + 4) != "{\"initial\":true}\r\n")
                                ++badReads;
                        }
                    }
                });
            }
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < seconds * 1000)
                QThread::msleep(100);
            // The order matters: clients finish their last request while the server still answers,
            // and only then is it stopped. The other way round, refused connections would be
            // counted as status 0.
            stop = true;
            for (auto& t : clients)
                t.join();
            server.stop();
            QCOMPARE(server.runningWorkers(), 0);
        }

        QCOMPARE(badReads, 0);
        QCOMPARE(failedReads, 0);
        // Reads have already been shown to give 200, so a 400 can only belong to a store.
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
            QVERIFY2(it.key() == 200 || it.key() == 400, qPrintable(QString::number(it.key())));
        QVERIFY(stored.contains(fx.readBytes(QStringLiteral("t.txt"))));

        const QStringList backups = fx.entries(QStringLiteral("backup"));
        // The time in the name goes down to seconds; the optional number tells apart backups made
        // within the same second.
        const QRegularExpression backupName(
            QStringLiteral("^t_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d+)?\\.txt$"));
        int tornBackups = 0;
        for (const QString& name : backups) {
            QVERIFY2(backupName.match(name).hasMatch(), qPrintable(name));
            if (!stored.contains(fx.readBytes(QStringLiteral("backup/") + name)))
                ++tornBackups;
        }
        QCOMPARE(tornBackups, 0);
        // The exact list also catches leftovers whose names nobody foresaw.
        QCOMPARE(fx.entries(), QStringList({"backup", "t.txt"})); // no temporary file left

        const int fdsAfter = countEntries("/proc/self/fd");
        const int threadsAfter = countEntries("/proc/self/task");
        QCOMPARE(fdsAfter, fdsBefore);
        QCOMPARE(threadsAfter, threadsBefore);

        qint64 total = 0;
        QString byStatus;
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            total += it.value();
            byStatus += QStringLiteral("%1: %2; ").arg(it.key()).arg(it.value());
        }
        // A failed check returns earlier, so the words `none torn` and the zero for temporary
        // files are written only when they hold. The chained `arg` calls fill the lowest
        // placeholder first and must keep this order.
        writeReliabilitySection(
            QStringLiteral("torture"),
            QStringLiteral(
                "## Torture\n\n%1 clients stored and read one configuration through the server for %2 s with backups "
                "on "
                "(%3).\n\n| figure | value |\n|---|---|\n| requests answered | %4 |\n| answers by status | %5|\n"
                "| reads checked against the stored texts | %6, none torn |\n| backups made | %7, none torn |\n"
                "| temporary files left | 0 |\n| descriptors before / after | %8 / %9 |\n| threads before / after | "
                "%10 / %11 |\n\n")
                .arg(kClients)
                .arg(seconds)
                .arg(reportTime())
                .arg(total)
                .arg(byStatus)
                .arg(reads)
                .arg(backups.size())
                .arg(fdsBefore)
                .arg(fdsAfter)
                .arg(threadsBefore)
                .arg(threadsAfter));
    }
};

QTEST_GUILESS_MAIN(TestTorture)
#include "tst_torture.moc"
