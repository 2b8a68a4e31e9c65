// A table of misbehaving controllers: each request ends within the client's limits with
// its failure text, memory stays bounded, and the next request works.
#include "controller_link/controller_client.h"
#include "tests/support/fake_controller.h"
#include "tests/support/reliability_report.h"

#include <QElapsedTimer>
#include <QTest>
#include <sys/resource.h>

namespace {
// Linux gives ru_maxrss in KiB. It is the peak of the whole process and never falls, so a row
// shows growth only when it goes beyond the peak of the rows before it.
long maxRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}
const QString kTooLarge = QStringLiteral("The controller's reply is larger than 64 MiB.");
} // namespace

// Each row of faults() adds its line to rows_ after its last check, and cleanupTestCase() turns
// the lines into the report. A row that fails a check returns early and is missing from the table.
class TestControllerFaults : public QObject {
    Q_OBJECT

    QStringList rows_;

private slots:
    void faults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("end");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("error");

        // The column holds plain ints, so the enum values are converted here and cast back in
        // faults().
        const int reset = int(FakeController::End::Reset);
        const int close = int(FakeController::End::Close);
        const int silent = int(FakeController::End::Silent);
        const int stream = int(FakeController::End::Stream);
        QTest::newRow("reset before the status line")
            << QByteArray() << reset << QByteArray() << "Socket Error # 10054\r\nConnection reset by peer.";
        QTest::newRow("close before the status line")
            << QByteArray() << close << QByteArray() << "Connection Closed Gracefully.";
        QTest::newRow("silence before the status line")
            << QByteArray() << silent << QByteArray() << "Socket Error # 10060\r\nConnection timed out.";
        // The chunk size is hexadecimal: 10 announces 16 bytes and only 3 arrive, so the client is
        // left waiting inside the chunk.
        QTest::newRow("silence in a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc") << silent << QByteArray()
            << "Socket Error # 10060\r\nConnection timed out.";
        // 10737418240 is 10 times 1024 cubed, which does not fit in 32 bits. A length cut to 32
        // bits would come out as 2147483648.
        QTest::newRow("10 GiB Content-Length lie")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n") << stream << QByteArray("x")
            << kTooLarge;
        // This length still fits in a signed 32-bit number, so the limit has to catch it and not
        // an overflow.
        QTest::newRow("2 GB Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n")
                                             << stream << QByteArray("x") << kTooLarge;
        // With neither a length nor chunks the body lasts until the connection closes, so only the
        // count of received bytes can end it.
        QTest::newRow("endless body until close")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << stream << QByteArray("y") << kTooLarge;
        // 7fffffff is 2147483647, the largest signed 32-bit value, announced as a single chunk.
        QTest::newRow("one endless chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n") << stream
            << QByteArray("z") << kTooLarge;
        // Each chunk is well formed, 16 bytes announced and 16 sent, so only the running total can
        // exceed the limit.
        QTest::newRow("endless small chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                              << stream << QByteArray("10\r\n0123456789abcdef\r\n") << kTooLarge;
        // Each filler line has 22 bytes, so the limit of 1048576 bytes is passed after about
        // 47,700 lines.
        QTest::newRow("endless headers") << QByteArray("HTTP/1.1 200 OK\r\n") << stream
                                         << QByteArray("X-Filler: 0123456789\r\n")
                                         << "The controller's reply has more than 1 MiB of header lines.";
        // Each interim reply is complete and valid in itself. The expected text shows that their
        // lines count towards the header limit together.
        QTest::newRow("endless interim replies")
            << QByteArray() << stream << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
            << "The controller's reply has more than 1 MiB of header lines.";
        // The line never ends, so no header line is ever counted and the expected failure is the
        // one for the size of the reply.
        QTest::newRow("endless status line") << QByteArray("HTTP/1.1 200 ") << stream << QByteArray("OK") << kTooLarge;
    }

    void faults()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, end);
        QFETCH(QByteArray, stream);
        QFETCH(QString, error);

        FakeController fake;
        if (FakeController::End(end) == FakeController::End::Stream)
            fake.answerStreaming(bytes, stream);
        else
            fake.answer(bytes, FakeController::End(end));
        // Queued behind the faulty answer for the second request, so the order of these calls
        // matters. The body has exactly the 7 bytes that its length announces.
        fake.answer("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nA;B;C;D");

        ControllerClient::Limits limits;
        // The real limit is 30 s; the rule is the same. A streaming controller is never silent,
        // so its rows get room for a slow machine (sanitizers, parallel tests) to keep up.
        limits.readTimeoutMs = FakeController::End(end) == FakeController::End::Stream ? 10000 : 1000;
        ControllerClient client(limits);
        const long rssBefore = maxRssMiB();
        QElapsedTimer timer;
        timer.start();
        const ControllerReply reply =
            client.fetchUrlText(QStringLiteral("http://127.0.0.1:%1/?GTA_V").arg(fake.port()));
        const qint64 took = timer.elapsed();
        QVERIFY(reply.outcome != Outcome::Ok);
        QCOMPARE(reply.error, error);
        // The rest of a broken reply could still be in the connection and would be read as the
        // start of the next one, so it must not be kept.
        QVERIFY(!client.hasOpenConnection());
        const long grown = maxRssMiB() - rssBefore;
        // The bound leaves room above the 64 MiB limit for buffers and copies, yet stays far below
        // the 2 GB and 10 GiB that some rows announce.
        QVERIFY2(grown < 400, qPrintable(QString::number(grown)));

        // The same client object is used again, so the failure must not have left it in a state
        // that stops later requests.
        const ControllerReply next = client.fetchUrlText(QStringLiteral("http://127.0.0.1:%1/?GTA_V").arg(fake.port()));
        QVERIFY2(next.outcome == Outcome::Ok, qPrintable(next.error));
        // The line break inside an error text would split the table row, so it is replaced by a
        // slash.
        rows_ << QStringLiteral("| %1 | %2 | %3 | %4 |")
                     .arg(QString::fromLatin1(QTest::currentDataTag()))
                     .arg(QString(error).replace(QStringLiteral("\r\n"), QStringLiteral(" / ")))
                     .arg(took)
                     .arg(std::max(grown, 0L));
    }

    void cleanupTestCase()
    {
        // Runs once after the last row. Both values are passed in one arg() call, so a percent
        // sign in a row is not taken for a placeholder.
        writeReliabilitySection(
            QStringLiteral("faults"),
            QStringLiteral("## Controller faults\n\nA scripted controller on loopback misbehaved in each way below; "
                           "the read limit was 1 s (10 s for a controller that keeps sending) instead of 30 s (%1). "
                           "Every request failed with the text shown, closed its connection, and the next request "
                           "over a new connection succeeded.\n\n"
                           "| fault | failure text | ms to fail | peak memory growth, MiB |\n"
                           "|---|---|---|---|\n%2\n\n")
                .arg(reportTime(), rows_.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestControllerFaults)
#include "tst_controller_faults.moc"
