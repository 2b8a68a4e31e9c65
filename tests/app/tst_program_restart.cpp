/*
 * Drives the built program from outside, with xdotool for input and SIGTERM for closing, and
 * judges it by the settings file it leaves. Xvfb is started once and its display number goes
 * through env() to the program and to xdotool alike. Both runs share one temporary directory for
 * working files and configuration, which is what lets the second run find the values of the first.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// The built program under a private X server: a person changes fields, closes the program,
// starts it again, and finds the fields as they left them.
class TestProgramRestart : public QObject {
    Q_OBJECT

    QProcess xvfb_;
    QString display_;
    QTemporaryDir work_;

    // An inherited QT_QPA_PLATFORM, such as offscreen, would keep the window off the X server, so
    // it is removed.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        e.insert(QStringLiteral("DISPLAY"), display_);
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), work_.path() + QStringLiteral("/xdg"));
        return e;
    }

    QString xdotool(const QStringList& args)
    {
        // A tool that cannot start or overruns its 15 seconds gives an empty string, which
        // startProgram passes on as "no window".
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(15000))
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Starts the program and waits for its window; returns the window id.
    QString startProgram(QProcess& program)
    {
        program.setProcessEnvironment(env());
        program.setWorkingDirectory(work_.path());
        program.start(QStringLiteral(VEKTAND_BINARY), {});
        if (!program.waitForStarted(10000))
            return QString();
        // --sync makes xdotool wait until a visible window of this process exists. Several matches
        // come one per line, and the first is taken.
        return xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(program.processId())})
            .section(u'\n', 0, 0);
    }

    QString settingsText() const
    {
        QFile f(work_.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    void closeProgram(QProcess& program)
    {
        ::kill(pid_t(program.processId()), SIGTERM);
        // A process killed by the signal itself would report CrashExit, so passing requires the
        // program to catch SIGTERM and quit with code 0.
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().right(4000).constData());
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/install-deps.sh installs them)");
        // With -displayfd 1 the server picks a free display and writes its number to standard
        // output once it is ready. The line therefore serves as both name and ready signal: "99"
        // becomes ":99".
        xvfb_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QVERIFY(xvfb_.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(xvfb_.canReadLine(), 15000);
        display_ = u':' + QString::fromLatin1(xvfb_.readLine()).trimmed();
        QVERIFY(QDir(work_.path()).mkpath(QStringLiteral("configs")));
    }

    void cleanupTestCase()
    {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished(5000);
        }
    }

    void fieldsSurviveARestart()
    {
        QProcess first;
        const QString window = startProgram(first);
        QVERIFY2(!window.isEmpty(), "the window did not show");
        // The web port field and the backups box, at their places in the window.
        xdotool({"mousemove", "--window", window, "372", "114", "click", "--repeat", "3", "1"});
        // Selects the field's old content, so that the typed port replaces it instead of being
        // added to it.
        xdotool({"key", "--window", window, "ctrl+a"});
        xdotool({"type", "--window", window, "8091"});
        xdotool({"mousemove", "--window", window, "528", "64", "click", "1"});
        closeProgram(first);

        const QString saved = settingsText();
        QVERIFY2(saved.contains(QStringLiteral("\"WebPort\"=\"8091\"")), qPrintable(saved));
        QVERIFY(saved.contains(QStringLiteral("\"MakeBackups\"=dword:00000001")));
        QVERIFY(saved.contains(QStringLiteral("\"ConfigsDir\"=\"") + work_.path() + QStringLiteral("/configs\"")));

        // The second run loads what the first stored; its close stores the same again.
        QProcess second;
        QVERIFY(!startProgram(second).isEmpty());
        // The running program must write the file anew from what it loaded. Were the old file left
        // in place, the comparison would pass even if the second run saved nothing.
        QFile::remove(work_.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        closeProgram(second);
        QCOMPARE(settingsText(), saved);
    }
};

QTEST_GUILESS_MAIN(TestProgramRestart)
#include "tst_program_restart.moc"
