/*
 * Runs the built simulator as a separate process and checks its command line, its saved state, its
 * reaction to signals and a run with a thousand controllers. SimProgram starts the process and
 * turns its printed lines into ports and serials, which the tests use to address each controller
 * over loopback HTTP. Its start() must have returned the expected number of entries before a test
 * indexes the list. The bad usage test works without SimProgram, because there the process is
 * expected to end by itself before listing anything.
 */
#include "controller_link/controller_client.h"
#include "controller_link/reply_reader.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

struct Listed {
    quint16 port = 0;
    QByteArray serial;
};

// The simulator program, started and waited for until it has listed every controller.
class SimProgram {
public:
    QProcess process;

    // The listed controllers, or an empty list when the program ended or stayed silent.
    QList<Listed> start(const QStringList& arguments, int expected)
    {
        process.start(QStringLiteral(SIM_BINARY), arguments);
        if (!process.waitForStarted(30000))
            return {};
        QList<Listed> listed;
        static const QRegularExpression line(QStringLiteral("^127\\.0\\.0\\.1:(\\d+) (VD-\\d{6})$"));
        while (listed.size() < expected) {
            // The minute applies to each wait and not to the whole list, so a long list may take
            // longer as long as output keeps coming.
            if (!process.canReadLine() && !process.waitForReadyRead(60000))
                return {};
            while (process.canReadLine()) {
                // The line's newline is cut off before matching. The pattern is anchored at both
                // ends, so any extra text on a line makes it unexpected.
                const QString text = QString::fromUtf8(process.readLine()).chopped(1);
                const QRegularExpressionMatch m = line.match(text);
                if (!m.hasMatch()) {
                    qWarning("unexpected line: %s", qPrintable(text));
                    // One foreign line discards the whole list, so the caller's check of the size
                    // fails instead of working with a partial list.
                    return {};
                }
                listed.append({quint16(m.captured(1).toUInt()), m.captured(2).toLatin1()});
            }
        }
        return listed;
    }

    // Sends the signal and waits for the end; true when it ended by itself with status 0.
    bool endWith(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        // NormalExit rules out a process that died from the signal itself, so the simulator has to
        // catch the signal and return 0.
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    ~SimProgram()
    {
        // Reached with a running process when a check failed before endWith(), or when a test
        // never calls it.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
};

// The rest follows the slash: "?GTA_G" asks for /?GTA_G, and an empty string gives the root that
// the write is posted to.
QString url(quint16 port, const char* rest)
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(rest));
}

} // namespace

// The built vektand-controller-sim as a person or a script runs it.
class TestSimProgram : public QObject {
    Q_OBJECT
private slots:
    void badUsageExitsWithTheReason_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason"); // {busy} stands for a port in use
        QTest::newRow("unknown option") << QStringList{"--colour"} << "неизвестный параметр «--colour»";
        QTest::newRow("not a number") << QStringList{"--count", "три"} << "неверное значение «три» для --count";
        // This row also covers the form that joins name and value with an equals sign.
        QTest::newRow("no controllers") << QStringList{"--count=0"} << "неверное значение «0» для --count";
        QTest::newRow("sign") << QStringList{"--latency", "-5"} << "неверное значение «-5» для --latency";
        QTest::newRow("port too big") << QStringList{"--port", "70000"} << "неверное значение «70000» для --port";
        // Two controllers from 65535 would need port 65536.
        QTest::newRow("ports run out") << QStringList{"--port", "65535", "--count", "2"} << "выходят за 65535";
        QTest::newRow("missing value") << QStringList{"--count", "2", "--port"} << "после --port нужно значение";
        QTest::newRow("silent beyond count")
            << QStringList{"--count", "2", "--silent", "3"} << "--silent 3: контроллеров всего 2";
        QTest::newRow("port in use") << QStringList{"--port", "{busy}"} << "не удалось открыть порт 127.0.0.1:{busy}";
        // The first controller gets the free port just below the busy one, so the failure must
        // name the second controller and its port.
        QTest::newRow("second port in use") << QStringList{"--port", "{busy-1}", "--count", "2"}
                                            << "не удалось открыть порт 127.0.0.1:{busy} для VD-000002";
        QTest::newRow("unreadable config") << QStringList{"--config", "/nonexistent/config.txt"}
                                           << "не удалось прочитать --config «/nonexistent/config.txt»";
    }

    void badUsageExitsWithTheReason()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QTcpServer busy;
        // Listening without a port number lets the system choose one, and the server keeps it
        // taken until the test function returns.
        QVERIFY(busy.listen(QHostAddress::LocalHost));
        const QString port = QString::number(busy.serverPort());
        // With the busy port at 40001, {busy-1} becomes 40000 and {busy} becomes 40001. Rows
        // without a placeholder stay as they are.
        for (QString& a : arguments)
            a.replace(QStringLiteral("{busy-1}"), QString::number(busy.serverPort() - 1))
                .replace(QStringLiteral("{busy}"), port);
        reason.replace(QStringLiteral("{busy}"), port);
        if (arguments.contains(QString::number(busy.serverPort() - 1))) {
            QTcpServer before;
            // Only a probe: the server closes at the end of the block, which leaves the port for
            // the simulator. If someone else holds it, the simulator would fail on its first port
            // with another message, so the row is skipped.
            if (!before.listen(QHostAddress::LocalHost, busy.serverPort() - 1))
                QSKIP("the port before the busy one is taken too");
        }
        QProcess p;
        p.start(QStringLiteral(SIM_BINARY), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("vektand-controller-sim: ")) && err.contains(reason), qPrintable(err));
        // The reason belongs on standard error, so a script that reads the list from standard
        // output gets nothing.
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }

    // A write survives the end of the program and is there at its next start.
    void stateSurvivesARestart()
    {
        QTemporaryDir state;
        const QStringList arguments{"--count", "2", "--state", state.path()};
        // Non-ASCII letters and a final line break show whether the text is kept byte for byte.
        const QByteArray text = "{\"после\": \"записи\"}\r\n";
        QByteArray untouched;
        {
            SimProgram sim;
            const QList<Listed> listed = sim.start(arguments, 2);
            QCOMPARE(listed.size(), 2);
            ControllerClient client;
            // Read before the write to the other controller, to compare with after the restart.
            untouched = client.fetchUrlText(url(listed[0].port, "?GTA_G")).body;
            client.setContentType("application/x-www-form-urlencoded");
            QCOMPARE(client.postUrlLines(url(listed[1].port, ""), {"conf=" + text}).outcome, Outcome::Ok);
            QVERIFY(sim.endWith(SIGTERM));
        }
        // The file is checked while no simulator runs, so its text cannot come from the memory of
        // a live process.
        QFile kept(state.path() + QStringLiteral("/VD-000002.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), text);

        SimProgram again;
        const QList<Listed> listed = again.start(arguments, 2);
        QCOMPARE(listed.size(), 2);
        ControllerClient client;
        // The second start prints its own list, so the ports are taken from there and not from the
        // first run.
        const ControllerReply second = client.fetchUrlText(url(listed[1].port, "?GTA_G"));
        QCOMPARE(second.outcome, Outcome::Ok);
        QCOMPARE(second.body, text);
        QCOMPARE(client.fetchUrlText(url(listed[0].port, "?GTA_G")).body, untouched);
    }

    // Either signal ends the program at once, even with a connection waiting for a reply
    // that a long latency holds back and one to the silent controller.
    void endsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void endsOnSignal()
    {
        QFETCH(int, signal);
        SimProgram sim;
        // The latency of 600000 ms is ten minutes, far beyond the 30 s that endWith() waits, so a
        // program that let the pending reply finish first would fail.
        const QList<Listed> listed = sim.start({"--count", "2", "--silent", "2", "--latency", "600000"}, 2);
        QCOMPARE(listed.size(), 2);
        QTcpSocket held;
        QTcpSocket mute;
        for (auto [socket, port] : {std::pair{&held, listed[0].port}, std::pair{&mute, listed[1].port}}) {
            socket->connectToHost(QStringLiteral("127.0.0.1"), port);
            QVERIFY(socket->waitForConnected(10000));
            socket->write("GET /?GTA_V HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // The request has to be handed to the system before the signal is sent, or there would
            // be no reply to hold back.
            QVERIFY(socket->waitForBytesWritten(10000));
        }
        QVERIFY(sim.endWith(signal));
        for (QTcpSocket* socket : {&held, &mute}) {
            // waitForDisconnected() returns false for a socket that is already disconnected, so
            // the state is checked first.
            if (socket->state() != QAbstractSocket::UnconnectedState)
                QVERIFY(socket->waitForDisconnected(10000));
            // Neither connection may receive any part of a reply, not even as the program ends.
            QCOMPARE(socket->readAll(), QByteArray());
        }
    }

    void aThousandControllersAnswer()
    {
        constexpr int kCount = 1000;
        SimProgram sim;
        const QList<Listed> listed = sim.start({"--count", QString::number(kCount)}, kCount);
        QCOMPARE(listed.size(), kCount);
        QSet<quint16> ports;
        ControllerClient client;
        for (int i = 0; i < kCount; ++i) {
            // Serials count from 1 and are padded to six digits: index 0 gives VD-000001 and index
            // 999 gives VD-001000.
            QCOMPARE(listed[i].serial, "VD-" + QByteArray::number(i + 1).rightJustified(6, '0'));
            ports.insert(listed[i].port);
            const ControllerReply reply = client.fetchUrlText(url(listed[i].port, "?GTA_V"));
            QCOMPARE(reply.outcome, Outcome::Ok);
            // The first field of the identity reply is the serial, which ties the answering port
            // to its printed line.
            QCOMPARE(splitIdentityReply(reply.body).value(0), listed[i].serial);
        }
        // The set drops duplicates, so a full count means that no two controllers share a port.
        QCOMPARE(ports.size(), kCount);
        const QByteArray first = client.fetchUrlText(url(listed.first().port, "?GTA_G")).body;
        const QByteArray last = client.fetchUrlText(url(listed.last().port, "?GTA_G")).body;
        QVERIFY(first.contains("\"VD-000001\""));
        QVERIFY(last.contains("\"VD-001000\""));
        QVERIFY(sim.endWith(SIGTERM));
    }
};

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_sim_program.moc"
