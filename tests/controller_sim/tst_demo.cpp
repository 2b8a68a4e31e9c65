#include "controller_link/controller_client.h"
#include "pull/pull_list.h"
#include "tests/support/raw_client.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <csignal>

namespace {

// A path that cannot be opened yields a marker instead of an empty array, so a missing file and an
// empty one compare as different.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file under `root` with its bytes, to see that nothing there changed.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    // Hidden entries and directories are listed too. A directory cannot be opened as a file, so it
    // is stored with the marker text, and a new empty directory still changes the map.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, fileBytes(path));
    }
    return files;
}

// The processes whose working directory is `dir` or below it.
QStringList processesIn(const QString& dir)
{
    QStringList found;
    // The links under /proc hold resolved paths, so the directory has to be resolved as well
    // before the two are compared.
    const QString canonical = QDir(dir).canonicalPath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/cwd"));
        // Entries of /proc that are not processes have no cwd link and give an empty target. The
        // added slash keeps a sibling out: for /tmp/x/demo, /tmp/x/demo/configs matches and
        // /tmp/x/demo2 does not.
        if (!cwd.isEmpty() && (cwd == canonical || cwd.startsWith(canonical + u'/')))
            found << pid + u' ' +
                         QString::fromUtf8(fileBytes(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")));
    }
    return found;
}

// The target goes into the request line as it is, so names with spaces or non-ASCII letters must
// be percent-encoded by the caller.
QByteArray webGet(quint16 port, const QByteArray& target)
{
    return RawClient::exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) +
                                         "\r\n\r\n");
}

QByteArray bodyOf(const QByteArray& reply)
{
    // The reply must contain the blank line that ends the headers. In "HTTP/1.1 200 OK\r\n\r\nA"
    // it is found at 15, so the body starts at 19.
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// What the store leaves in a file for a text a controller sent.
QByteArray asStored(const QByteArray& text)
{
    return text.endsWith('\n') || text.endsWith('\r') ? text : text + "\r\n";
}

// Ends the demonstration's script as Ctrl+C would, whatever the test came to, so that a failed
// check leaves nothing running.
struct ScriptEnd {
    QProcess& script;
    QString demo;
    ~ScriptEnd()
    {
        if (script.state() != QProcess::NotRunning) {
            ::kill(pid_t(script.processId()), SIGINT);
            // The script gets a minute to stop its own children before it is killed outright.
            if (!script.waitForFinished(60000))
                script.kill();
        }
        // Whatever the script left behind (a failure this test reports) goes too.
        for (const QString& left : processesIn(demo))
            ::kill(pid_t(left.section(u' ', 0, 0).toInt()), SIGKILL);
    }
};

} // namespace

// The demonstration as `make demo DEMO_WINDOW=0` starts it, in a directory of its own, with a
// user whose own settings must stay as they are.
class TestDemo : public QObject {
    Q_OBJECT
private slots:
    void demoRunsAndEndsCleanly_data()
    {
        // The whole run is repeated for each signal, with a new temporary directory each time.
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void demoRunsAndEndsCleanly()
    {
        QFETCH(int, signal);
        QTemporaryDir tmp;
        const QString home = tmp.path() + QStringLiteral("/home");
        const QString demo = tmp.path() + QStringLiteral("/demo");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/Orvex")));
        QVERIFY(QDir().mkpath(demo));
        {
            QFile own(home + QStringLiteral("/.config/Orvex/VektanD_ConfHelper.reg"));
            QVERIFY(own.open(QIODevice::WriteOnly));
            own.write(
                "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\n"
                "\"ConfigsDir\"=\"/srv/настоящие\"\n\"WebPort\"=\"80\"\n");
            QFile left(demo + QStringLiteral("/left from before.txt"));
            QVERIFY(left.open(QIODevice::WriteOnly));
        }
        const QMap<QString, QByteArray> before = snapshot(home);

        QProcess script;
        const ScriptEnd end{script, demo};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("VEKTAND_BUILD_DIR"), QStringLiteral(PROGRAMS_DIR));
        env.insert(QStringLiteral("VEKTAND_DEMO_DIR"), demo);
        env.insert(QStringLiteral("DEMO_WINDOW"), QStringLiteral("0"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("bash"), {QStringLiteral(DEMO_SCRIPT)});
        QVERIFY(script.waitForStarted(30000));

        // Its report: the controllers, the page's address once the page is served, and last the
        // command that pulls the controllers.
        static const QRegularExpression controllerLine(
            QStringLiteral("Контроллер VD-(\\d{6}): (127\\.0\\.0\\.1:(\\d+))"));
        static const QRegularExpression pageLine(
            QStringLiteral("Страница конфигуратора: http://localhost:(\\d+)/#(\\S+)\n"));
        static const QRegularExpression pullLine(QStringLiteral("^  (\\S+ --pull .*)\n"));
        QList<quint16> controllers;
        QMap<QString, int> controllerOf; // address → serial number
        quint16 webPort = 0;
        QString pageName;
        QString pullCommand;
        QString printed;
        while (pullCommand.isEmpty()) {
            if (!script.canReadLine() && !script.waitForReadyRead(120000))
                QFAIL(qPrintable(QStringLiteral("no pull command; printed:\n") + printed));
            while (script.canReadLine()) {
                const QString line = QString::fromUtf8(script.readLine());
                printed += line;
                if (const auto m = controllerLine.match(line); m.hasMatch()) {
                    controllers << quint16(m.captured(3).toUInt());
                    controllerOf.insert(m.captured(2), m.captured(1).toInt());
                }
                if (const auto m = pageLine.match(line); m.hasMatch()) {
                    webPort = quint16(m.captured(1).toUInt());
                    pageName = QUrl::fromPercentEncoding(m.captured(2).toUtf8());
                }
                if (const auto m = pullLine.match(line); m.hasMatch())
                    pullCommand = m.captured(1);
            }
        }
        QCOMPARE(controllers.size(), 3);
        QVERIFY2(webPort != 0, qPrintable(printed));
        QVERIFY(!QFile::exists(demo + QStringLiteral("/left from before.txt")));

        // A configuration, its history and the page, through the demonstration's web port.
        const QString configs = demo + QStringLiteral("/configs");
        const QByteArray name = QUrl::toPercentEncoding(QStringLiteral("Офис, 2 этаж"));
        const QByteArray config = webGet(webPort, "/?OFFgetcon=" + name);
        QVERIFY2(config.startsWith("HTTP/1.1 200 "), config.constData());
        QCOMPARE(bodyOf(config), fileBytes(configs + QStringLiteral("/Офис, 2 этаж.txt")));
        const QByteArray history = webGet(webPort, "/?OFFhistory=" + name);
        QVERIFY2(history.startsWith("HTTP/1.1 200 "), history.constData());
        const QJsonDocument versions = QJsonDocument::fromJson(bodyOf(history));
        const QStringList backups =
            QDir(configs + QStringLiteral("/backup")).entryList({QStringLiteral("Офис, 2 этаж_*.txt")}, QDir::Files);
        QVERIFY(backups.size() >= 2);
        QCOMPARE(versions.array().size(), backups.size());
        const QByteArray page = webGet(webPort, "/");
        QVERIFY(page.startsWith("HTTP/1.1 200 "));
        QVERIFY(page.contains("OFFLINE_CONFIG_NAME"));
        // The page's address names a configuration of the library, which the page reads from
        // the server: the page opens with it, though no window has chosen one.
        QVERIFY2(QFileInfo(configs + u'/' + pageName + QStringLiteral(".txt")).isFile(), qPrintable(pageName));
        const QByteArray named = webGet(webPort, "/?OFFgetcon=" + QUrl::toPercentEncoding(pageName));
        QVERIFY2(named.startsWith("HTTP/1.1 200 "), named.constData());
        QCOMPARE(bodyOf(named), fileBytes(configs + u'/' + pageName + QStringLiteral(".txt")));

        // A controller holds its own, different configuration.
        ControllerClient client;
        const ControllerReply read =
            client.fetchUrlText(QStringLiteral("http://127.0.0.1:%1/?GTA_G").arg(controllers.first()));
        QCOMPARE(read.outcome, Outcome::Ok);
        QCOMPARE(read.body, fileBytes(demo + QStringLiteral("/controllers/VD-000001.txt")));
        QVERIFY(read.body != fileBytes(configs + QStringLiteral("/Склад.txt")));

        // The pull list: each simulated controller with the configuration it holds, the first three
        // of the library in the controllers' order.
        // (Names are not given twice in a list that parses: three entries are the three.)
        const QStringList held{QStringLiteral("Склад"), QStringLiteral("Офис, 2 этаж"), QStringLiteral("Проходная")};
        const auto heldBy = [&](const PullEntry& entry) {
            const int serial = controllerOf.value(entry.address);
            return fileBytes(demo + QStringLiteral("/controllers/VD-%1.txt").arg(serial, 6, 10, QLatin1Char('0')));
        };
        const PullList list = parsePullList(fileBytes(demo + QStringLiteral("/controllers.list")));
        QVERIFY(list.problems.empty());
        QCOMPARE(list.entries.size(), size_t(3));
        for (const PullEntry& entry : list.entries) {
            QVERIFY2(controllerOf.contains(entry.address), qPrintable(entry.address));
            QCOMPARE(entry.name, held.value(controllerOf.value(entry.address) - 1));
            QVERIFY(heldBy(entry).contains("\"название\": \"" + entry.name.toUtf8() + '"'));
        }

        // The printed pull command, as a person would paste it, with no display: it reads the
        // three, and each file then holds what its controller holds, the old text in a backup.
        const auto backupCount = [&] {
            return QDir(configs + QStringLiteral("/backup")).entryList(QDir::Files).size();
        };
        const qsizetype backupsBefore = backupCount();
        QProcess pull;
        QProcessEnvironment pullEnv = env;
        pullEnv.remove(QStringLiteral("DISPLAY"));
        pullEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        pullEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        pull.setProcessEnvironment(pullEnv);
        pull.start(QStringLiteral("bash"), {QStringLiteral("-c"), pullCommand});
        QVERIFY(pull.waitForFinished(120000));
        const QString report = QString::fromUtf8(pull.readAllStandardOutput());
        QVERIFY2(pull.exitStatus() == QProcess::NormalExit && pull.exitCode() == 0,
                 qPrintable(report + QString::fromUtf8(pull.readAllStandardError())));
        QStringList lines = report.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.takeLast().startsWith(QStringLiteral("Итого: опрошено 3 из 3 ")), qPrintable(report));
        QStringList reported;
        for (const QString& line : std::as_const(lines)) {
            static const QRegularExpression changed(QStringLiteral("^«(.+)» 127\\.0\\.0\\.1:\\d+ — изменена$"));
            const auto m = changed.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            reported << m.captured(1);
        }
        QStringList heldSorted = held;
        heldSorted.sort();
        reported.sort();
        QCOMPARE(reported, heldSorted);
        for (const PullEntry& entry : list.entries)
            QCOMPARE(fileBytes(configs + u'/' + entry.name + QStringLiteral(".txt")), asStored(heldBy(entry)));
        QCOMPARE(backupCount(), backupsBefore + 3);

        // The settings the program reads are the demonstration's own.
        const QByteArray settings = fileBytes(demo + QStringLiteral("/xdg/Orvex/VektanD_ConfHelper.reg"));
        QVERIFY(settings.contains("\"WebPort\"=\"" + QByteArray::number(webPort) + "\"\n"));
        QVERIFY(settings.contains("\"ConfigsDir\"=\"" + QFile::encodeName(QDir(configs).canonicalPath()) + "\"\n"));

        ::kill(pid_t(script.processId()), signal);
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(processesIn(demo), QStringList());
        controllers << webPort;
        for (const quint16 port : std::as_const(controllers))
            QVERIFY2(!RawClient(port).connected(), qPrintable(QString::number(port)));
        QCOMPARE(snapshot(home), before);
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
