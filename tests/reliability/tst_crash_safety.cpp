// The real program killed with SIGKILL at random moments while the browser stores 1 MiB
// configurations (CRASH_KILLS times, 20 by default) and 50 MiB ones (a quarter as many times),
// whose text is written into the temporary file as it arrives: the file is always exactly the
// old or the new text. Then the settings file, killed during the close that writes it.
#include "commands/settings_file.h"
#include "tests/support/raw_client.h"
#include "tests/support/reliability_report.h"
#include "tests/support/test_threads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <thread>

// The tests share one temporary directory and one port, both ready before the first test. Qt Test
// runs the slots in the order they are declared, so the settings test adds its lines to the report
// after the crash table has been written.
class TestCrashSafety : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    quint16 port_ = 0;
    QStringList crashRows_; // one line of the report's table per size

    QString configs() const { return dir_.path() + QStringLiteral("/configs"); }
    // Must agree with the XDG_CONFIG_HOME that startProgram sets, or the program would not find
    // the settings written here.
    QString settingsPath() const { return dir_.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"); }

    // Writes the four values that the settings test later reads back. The file is flushed and
    // closed when f goes out of scope, so it is complete before the caller starts the program.
    void writeSettings(bool startServer)
    {
        QDir().mkpath(dir_.path() + QStringLiteral("/xdg/Orvex"));
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n\"ConfigsDir\"=\"" +
                QFile::encodeName(configs()) + "\"\n\"WebPort\"=\"" + QByteArray::number(port_) +
                "\"\n\"MakeBackups\"=dword:00000000\n\"StartWebServer\"=dword:0000000" + (startServer ? "1" : "0") +
                "\n");
    }

    // Runs the program offscreen with its settings under dir_, away from the user's own. With
    // waitForPort it returns true once a connection to port_ succeeds; without it, as soon as the
    // process has started, which says nothing about whether it is ready.
    bool startProgram(QProcess& program, bool waitForPort)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/xdg"));
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(dir_.path());
        program.start(QStringLiteral(VEKTAND_BINARY), {});
        if (!program.waitForStarted(10000))
            return false;
        if (!waitForPort)
            return true;
        // 1000 tries with 10 ms between them allow at least 10 seconds for the port to open.
        for (int i = 0; i < 1000; ++i) {
            if (RawClient(port_).connected())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Builds a text of exactly size bytes. For round 1 and 1 MiB the opening part takes 19 bytes
    // and the closing quote and brace 2, so 1048576 - 19 - 2 = 1048555 letters b fill the rest.
    // Letters repeat after 26 rounds, but the round number still tells the texts apart.
    static QByteArray text(int n, qsizetype size)
    {
        // Different in every round and from its first byte on.
        QByteArray t = "{\"round\":" + QByteArray::number(n) + ",\"data\":\"";
        t += QByteArray(size - t.size() - 2, char('a' + n % 26));
        return t + "\"}";
    }

    // The length covers the 13 bytes of the parameter prefix as well as the text: 1048589 for 1
    // MiB. The text goes in without percent-encoding, which works because text() produces no
    // percent sign, ampersand or plus.
    static QByteArray storeRequest(const QByteArray& body)
    {
        QByteArray encoded = "OFFsendcon=c&" + body;
        return "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(encoded.size()) +
               "\r\n\r\n" + encoded;
    }

private slots:
    void initTestCase()
    {
        port_ = freeLoopbackPort();
        QVERIFY(QDir().mkpath(configs()));
    }

    void killsDuringSavesNeverLeaveAPartialFile_data()
    {
        // An unset, zero, negative or non-numeric CRASH_KILLS falls back to 20.
        const int kills =
            qEnvironmentVariableIntValue("CRASH_KILLS") > 0 ? qEnvironmentVariableIntValue("CRASH_KILLS") : 20;
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<int>("kills");
        QTest::addColumn<int>("maxDelayMs"); // kills fall anywhere in the store, its end included
        QTest::newRow("1 MiB") << 1 << kills << 40;
        // A quarter of the kills but at least 5: 20 gives 5, 100 gives 25, and 8 still gives 5.
        QTest::newRow("50 MiB") << 50 << std::max(5, kills / 4) << 1000;
    }

    // Each round starts the program afresh on whatever the last kill left, begins a store in
    // another thread, kills the process after a random delay and compares the file with the two
    // texts it may hold.
    void killsDuringSavesNeverLeaveAPartialFile()
    {
        QFETCH(int, mebibytes);
        QFETCH(int, kills);
        QFETCH(int, maxDelayMs);
        const qsizetype size = qsizetype(mebibytes) * 1024 * 1024;
        writeSettings(true);
        QFile initial(configs() + QStringLiteral("/c.txt"));
        QVERIFY(initial.open(QIODevice::WriteOnly | QIODevice::Truncate));
        initial.write(text(0, size) + "\r\n");
        initial.close();

        // The stored file ends in CR LF although the request carries the text without it, so both
        // expected texts have it added.
        QByteArray previous = text(0, size) + "\r\n";
        int storedBeforeKill = 0;
        int killedBeforeStore = 0;
        // A fixed seed for each size repeats the same delays in every run; where in the store a
        // kill lands still depends on the machine.
        QRandomGenerator random(20261215 + mebibytes);
        for (int round = 1; round <= kills; ++round) {
            QProcess program;
            QVERIFY2(startProgram(program, true), "the program did not open its port");
            const QByteArray request = storeRequest(text(round, size));
            const QByteArray next = text(round, size) + "\r\n";
            // The kill ends the client's exchange; the guard kills too if a check fails first.
            TestThreads client([&program] { program.kill(); });
            client.start([&] { RawClient::exchange(port_, request); });
            // Drawn in microseconds, from 0 to 39999 for the 40 ms row, so that kills are spread
            // finely over the store.
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(maxDelayMs * 1000)));
            ::kill(pid_t(program.processId()), SIGKILL);
            // The file may be read only after the process has ended, since until then it could
            // still change.
            QVERIFY(program.waitForFinished(10000));
            client.join();

            QFile file(configs() + QStringLiteral("/c.txt"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray now = file.readAll();
            QVERIFY2(now == previous || now == next,
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(now.size())));
            if (now == next)
                ++storedBeforeKill;
            else
                ++killedBeforeStore;
            // The next round's old text is whatever survived this one. If round 1 was stored and
            // round 2 killed too early, round 3 must find the text of round 1 or its own.
            previous = now;
        }
        // The list shows the configuration alone, whatever a kill left behind.
        const QStringList listed =
            QDir(configs()).entryList({QStringLiteral("*.txt")}, QDir::AllEntries | QDir::Hidden | QDir::System);
        QCOMPARE(listed, QStringList{"c.txt"});
        // The one taken off is c.txt itself. Leftovers are counted for the report and do not fail
        // the test.
        const int leftovers =
            QDir(configs()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() - 1;

        // Every check above leaves the function on failure, so on reaching this line all rounds
        // have passed and the fourth value is again kills.
        crashRows_ << QStringLiteral("| %1 MiB | %2 | 0-%3 ms | %4 of %2 | %5 | %6 | %7 (never listed) |")
                          .arg(mebibytes)
                          .arg(kills)
                          .arg(maxDelayMs)
                          .arg(kills)
                          .arg(storedBeforeKill)
                          .arg(killedBeforeStore)
                          .arg(leftovers);
        writeReliabilitySection(
            QStringLiteral("crash"),
            QStringLiteral(
                "## Crash safety\n\nThe built program, started offscreen with its web port open, was killed with "
                "SIGKILL at a "
                "random moment after a browser began storing a configuration (%1). A store writes its text into a "
                "temporary file as it arrives.\n\n"
                "| text | kills | moment of the kill | file exactly the old or the new text | new text already stored "
                "| killed before the new text was in place | temporary files left beside the configuration |\n"
                "|---|---|---|---|---|---|---|\n%2\n\n")
                .arg(reportTime(), crashRows_.join(u'\n')));
    }

    // The settings are written once, before the loop, so each round starts from the file the
    // previous kill left and damage would carry over.
    void settingsSurviveAKillDuringClose()
    {
        const int kills = 10;
        writeSettings(false);
        QRandomGenerator random(7);
        int whole = 0;
        for (int round = 0; round < kills; ++round) {
            QProcess program;
            QVERIFY(startProgram(program, false));
            // With the server off there is no port to wait for, so a pause of 300 to 499 ms gives
            // the program time to come up before SIGTERM.
            QThread::msleep(300 + random.bounded(200));
            ::kill(pid_t(program.processId()), SIGTERM); // closes the window, which saves
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(20000)));
            ::kill(pid_t(program.processId()), SIGKILL);
            QVERIFY(program.waitForFinished(10000));
            SettingsReader key;
            QVERIFY(key.open(settingsPath()));
            // Comparing with the values first written also catches a file that is readable but has
            // lost them: the empty fallback would not match.
            QCOMPARE(key.readString(QStringLiteral("ConfigsDir")).valueOr(QString()), configs());
            QCOMPARE(key.readString(QStringLiteral("WebPort")).valueOr(QString()), QString::number(port_));
            QVERIFY(key.readBool(QStringLiteral("MakeBackups")).ok());
            QVERIFY(key.readBool(QStringLiteral("StartWebServer")).ok());
            ++whole;
        }
        // Appending keeps what the report already holds. If it cannot be opened, the lines are
        // left out and the test still passes.
        QFile report(qEnvironmentVariable("RELIABILITY_DIR") + QStringLiteral("/crash.md"));
        if (report.open(QIODevice::Append))
            report.write(
                QStringLiteral(
                    "The settings file, killed with SIGKILL 0-20 ms after SIGTERM started the close that writes it: "
                    "%1 of %2 times whole, with all four values.\n\n")
                    .arg(whole)
                    .arg(kills)
                    .toUtf8());
    }
};

// No GUI application is needed here, because the window belongs to the child process.
QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crash_safety.moc"
