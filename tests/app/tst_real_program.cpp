#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <csignal>

// The built program as a person runs it: under a private X server, and offscreen.
class TestRealProgram : public QObject {
    Q_OBJECT

    QProcess xvfb_;
    QString display_;
    QTemporaryDir work_;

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
        return xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(program.processId())})
            .section(u'\n', 0, 0);
    }

    static QString settingsTextIn(const QString& root)
    {
        QFile f(root + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString settingsText() const { return settingsTextIn(work_.path()); }

    void closeProgram(QProcess& program)
    {
        ::kill(pid_t(program.processId()), SIGTERM);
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
        QFile::remove(work_.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        closeProgram(second);
        QCOMPARE(settingsText(), saved);
    }

    void answersTheBrowserWhenStartedWithThePortOpen()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is needed (scripts/install-deps.sh installs it)");
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("xdg/Orvex"));
        QDir(dir.path()).mkpath(QStringLiteral("lib"));
        QFile conf(dir.path() + QStringLiteral("/lib/Офис.txt"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("{\"ip\":\"10.0.0.5\"}");
        conf.close();

        // A free port: bind, read it, let it go.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QFile settings(dir.path() + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n"
                       "\"ConfigsDir\"=\"" + QFile::encodeName(dir.path()) + "/lib\"\n\"WebPort\"=\"" + QByteArray::number(port) +
                       "\"\n\"MakeBackups\"=dword:00000000\n\"StartWebServer\"=dword:00000001\n");
        settings.close();

        QProcess program;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/xdg"));
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(dir.path());
        program.start(QStringLiteral(VEKTAND_BINARY), {});
        QVERIFY(program.waitForStarted(10000));

        QByteArray body;
        for (int attempt = 0; attempt < 100 && body.isEmpty(); ++attempt) {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {"-s", "-f", QStringLiteral("http://localhost:%1/?OFFgetcon=%D0%9E%D1%84%D0%B8%D1%81").arg(port)});
            QVERIFY(curl.waitForFinished(10000));
            body = curl.readAllStandardOutput();
            if (body.isEmpty())
                QThread::msleep(100);
        }
        QCOMPARE(body, QByteArray("{\"ip\":\"10.0.0.5\"}\r\n"));
        closeProgram(program);
        QVERIFY(settingsTextIn(dir.path()).contains(QStringLiteral("\"StartWebServer\"=dword:00000001")));
    }
};

QTEST_GUILESS_MAIN(TestRealProgram)
#include "tst_real_program.moc"
