#include "commands/controller_commands.h"
#include "controller_sim/controller_simulator.h"
#include "pull/pull_run.h"
#include "tests/support/fake_controller.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nothing listens on port 1 of this machine: a connection there is refused at once.
const QString kRefusingAddress = QStringLiteral("127.0.0.1:1");

QString refusedMessage(const QString& address)
{
    return QStringLiteral("Ошибка при попытке загрузки конфигурации с контроллера %1\rПроверьте доступность "
                          "контроллера с указанным адресом.\r\rSocket Error # 10061\r\nConnection refused.")
        .arg(address);
}

QString timedOutMessage(const QString& address)
{
    return QStringLiteral("Ошибка при попытке загрузки конфигурации с контроллера %1\rПроверьте доступность "
                          "контроллера с указанным адресом.\r\rSocket Error # 10060\r\nConnection timed out.")
        .arg(address);
}

// The message as a line of the report shows it.
QString oneLine(QString message)
{
    return message.replace(QStringLiteral("\r\r"), QStringLiteral(" "))
        .replace(QStringLiteral("\r\n"), QStringLiteral(" "))
        .replace(u'\r', u' ');
}

QString addressOf(const ControllerSimulator& sim, int index)
{
    return QStringLiteral("127.0.0.1:%1").arg(sim.port(index));
}

std::unique_ptr<ControllerSimulator> startSimulator(SimOptions options)
{
    auto sim = std::make_unique<ControllerSimulator>(options);
    if (!sim->start())
        return nullptr;
    return sim;
}

// `count` simulated controllers; the one numbered `silent` (from 1) takes a request and never answers.
std::unique_ptr<ControllerSimulator> startSimulator(int count, int silent)
{
    SimOptions options;
    options.count = count;
    options.silent = silent;
    return startSimulator(options);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The program as the timer or a person runs it: no display and no platform plugin (a name that
// does not exist, so any attempt to open a window would end the program), settings of its own.
struct PullProgram {
    QTemporaryDir home;
    QProcess process;
    QStringList lines; // standard output, line by line, as far as read

    PullProgram()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
    }
    ~PullProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    // A configurations directory of this run.
    QString makeConfigsDir() const
    {
        const QString path = home.path() + QStringLiteral("/configs");
        QDir().mkpath(path);
        return path;
    }
    QString writeList(const QStringList& listLines) const
    {
        const QString path = home.path() + QStringLiteral("/controllers.list");
        writeFile(path, listLines.join(u'\n').toUtf8() + '\n');
        return path;
    }
    void writeSettings(const QString& configsDir, bool backups) const
    {
        QDir(home.path()).mkpath(QStringLiteral("Orvex"));
        writeFile(home.path() + QStringLiteral("/Orvex/VektanD_ConfHelper.reg"),
                  "Windows Registry Editor Version "
                  "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\r\n"
                  "\"ConfigsDir\"=\"" +
                      configsDir.toUtf8() + "\"\r\n\"WebPort\"=\"80\"\r\n\"MakeBackups\"=dword:0000000" +
                      (backups ? '1' : '0') + "\r\n\"StartWebServer\"=dword:00000000\r\n");
    }

    void start(const QStringList& arguments)
    {
        process.start(QStringLiteral(VEKTAND_BINARY), arguments);
        QVERIFY(process.waitForStarted(30000));
    }
    // Waits for the end (within a generous limit) and takes what is left of the output.
    bool finish()
    {
        const bool ended = process.waitForFinished(120000);
        readLines();
        return ended && process.exitStatus() == QProcess::NormalExit;
    }
    void readLines()
    {
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).chopped(1);
    }
    int run(const QStringList& arguments)
    {
        start(arguments);
        return finish() ? process.exitCode() : -1;
    }
    QString errors() { return QString::fromUtf8(process.readAllStandardError()); }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What the store leaves in a file for a text the controller sent.
QByteArray asStored(const QByteArray& text)
{
    return text.endsWith('\n') || text.endsWith('\r') ? text : text + "\r\n";
}

} // namespace

class TestPull : public QObject {
    Q_OBJECT
private slots:
    // One pull of a controller of each kind: unchanged, changed, new, refusing, silent.
    void eachOutcomeWithItsFilesLinesAndReport()
    {
        const auto sim = startSimulator(4, 4);
        QVERIFY(sim);
        PullProgram p;
        const QString configs = p.makeConfigsDir();
        const auto file = [&](const QString& name) { return configs + u'/' + name + QStringLiteral(".txt"); };
        const auto put = [&](const QString& name, const QByteArray& bytes) { writeFile(file(name), bytes); };
        put(QStringLiteral("Склад"), asStored(sim->configuration(0)));
        put(QStringLiteral("Офис, 2 этаж"), "{\"старая\": 1}\r\n");
        put(QStringLiteral("Молчит"), "молчащий\r\n");
        put(QStringLiteral("Закрыт"), "закрытый\r\n");
        const QDateTime unchangedTime = QFileInfo(file(QStringLiteral("Склад"))).lastModified();
        const QString list = p.writeList({
            QStringLiteral("# площадка 1"),
            addressOf(*sim, 0) + QStringLiteral(" Склад"),
            addressOf(*sim, 1) + QStringLiteral("\tОфис, 2 этаж  "),
            QString(),
            addressOf(*sim, 2) + QStringLiteral(" Проходная"),
            kRefusingAddress + QStringLiteral(" Закрыт"),
            addressOf(*sim, 3) + QStringLiteral(" Молчит"),
        });
        const QString json = p.home.path() + QStringLiteral("/report.json");
        QCOMPARE(p.run({"--pull", list, "--configs", configs, "--backups", "--timeout", "2", "--json", json}), 1);

        // Files: unchanged untouched, changed and new as the controller sent them, failed as they were.
        QCOMPARE(readFile(file(QStringLiteral("Склад"))), asStored(sim->configuration(0)));
        QCOMPARE(QFileInfo(file(QStringLiteral("Склад"))).lastModified(), unchangedTime);
        QCOMPARE(readFile(file(QStringLiteral("Офис, 2 этаж"))), asStored(sim->configuration(1)));
        QCOMPARE(readFile(file(QStringLiteral("Проходная"))), asStored(sim->configuration(2)));
        QCOMPARE(readFile(file(QStringLiteral("Закрыт"))), QByteArray("закрытый\r\n"));
        QCOMPARE(readFile(file(QStringLiteral("Молчит"))), QByteArray("молчащий\r\n"));
        // One backup: the changed file's old text; none for the unchanged or the new one.
        const QStringList backups = QDir(configs + QStringLiteral("/backup")).entryList(QDir::Files);
        QCOMPARE(backups.size(), 1);
        QVERIFY(backups.first().startsWith(QStringLiteral("Офис, 2 этаж_")));
        QCOMPARE(readFile(configs + QStringLiteral("/backup/") + backups.first()), QByteArray("{\"старая\": 1}\r\n"));
        // Nothing else in the directory: no temporary file left behind.
        QCOMPARE(QDir(configs).entryList(QDir::Files, QDir::Name),
                 QStringList({"Закрыт.txt", "Молчит.txt", "Офис, 2 этаж.txt", "Проходная.txt", "Склад.txt"}));

        // One line per controller, in the order they ended, then the totals.
        QCOMPARE(p.lines.size(), 6);
        const QSet<QString> controllerLines(p.lines.cbegin(), p.lines.cend() - 1);
        QCOMPARE(controllerLines, QSet<QString>({QStringLiteral("«Склад» %1 — без изменений").arg(addressOf(*sim, 0)),
                                                 QStringLiteral("«Офис, 2 этаж» %1 — изменена").arg(addressOf(*sim, 1)),
                                                 QStringLiteral("«Проходная» %1 — новая").arg(addressOf(*sim, 2)),
                                                 QStringLiteral("«Закрыт» %1 — ошибка: ").arg(kRefusingAddress) +
                                                     oneLine(refusedMessage(kRefusingAddress)),
                                                 QStringLiteral("«Молчит» %1 — ошибка: ").arg(addressOf(*sim, 3)) +
                                                     oneLine(timedOutMessage(addressOf(*sim, 3)))}));
        // The silent controller ends last, at its timeout.
        QVERIFY2(p.lines[4].startsWith(QStringLiteral("«Молчит»")), qPrintable(p.lines[4]));
        QVERIFY2(p.lines[5].startsWith(QStringLiteral("Итого: опрошено 5 из 5 за ")) &&
                     p.lines[5].endsWith(QStringLiteral(" с; без изменений — 1, изменены — 1, новые — 1, ошибки — 2")),
                 qPrintable(p.lines[5]));
        QCOMPARE(p.errors(), QString()); // no progress line: standard error is no terminal here

        // The JSON report: one object per controller in list order.
        const QJsonObject report = QJsonDocument::fromJson(readFile(json)).object();
        QCOMPARE(report.value("interrupted").toBool(true), false);
        QCOMPARE(report.value("configs").toString(), configs);
        QCOMPARE(report.value("backups").toBool(), true);
        const QJsonObject totals = report.value("totals").toObject();
        QCOMPARE(totals.value("unchanged").toInt(), 1);
        QCOMPARE(totals.value("failed").toInt(), 2);
        const QJsonArray results = report.value("results").toArray();
        QCOMPARE(results.size(), 5);
        const struct {
            int line;
            const char* name;
            const char* outcome;
            int simIndex; // whose configuration's length is "bytes"; -1: none
        } want[] = {{2, "Склад", "unchanged", 0},
                    {3, "Офис, 2 этаж", "changed", 1},
                    {5, "Проходная", "new", 2},
                    {6, "Закрыт", "failed", -1},
                    {7, "Молчит", "failed", -1}};
        for (int i = 0; i < 5; ++i) {
            const QJsonObject r = results[i].toObject();
            QCOMPARE(r.value("line").toInt(), want[i].line);
            QCOMPARE(r.value("name").toString(), QString::fromUtf8(want[i].name));
            QCOMPARE(r.value("outcome").toString(), QString::fromUtf8(want[i].outcome));
            QCOMPARE(r.value("bytes").toInteger(),
                     want[i].simIndex < 0 ? 0 : sim->configuration(want[i].simIndex).size());
            QVERIFY(r.value("milliseconds").isDouble());
        }
        QCOMPARE(results[3].toObject().value("message").toString(), refusedMessage(kRefusingAddress));
        QCOMPARE(results[4].toObject().value("message").toString(), timedOutMessage(addressOf(*sim, 3)));
        QCOMPARE(results[0].toObject().value("message").toString(), QString());
        // The silent controller was given up at its timeout, not sooner.
        QVERIFY(results[4].toObject().value("milliseconds").toInteger() >= 2000);

        // A second pull finds nothing changed: nothing written, no new backup.
        p.lines.clear();
        QCOMPARE(p.run({"--pull", list, "--configs", configs, "--backups", "--timeout", "1", "--jobs", "1"}), 1);
        QCOMPARE(p.lines.filter(QStringLiteral("— без изменений")).size(), 3);
        QCOMPARE(QDir(configs + QStringLiteral("/backup")).entryList(QDir::Files).size(), 1);
    }

    // Exit status 0 only when every controller was read; 2 for anything that stops the pull
    // before its first request, with the reason on standard error and nothing on standard output.
    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("list");      // {sim} stands for the simulated controller
        QTest::addColumn<QStringList>("arguments"); // {list} for the list's path
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // a piece of standard error
        const QStringList good{"{sim} a"};
        QTest::newRow("all read") << good << QStringList{"--pull", "{list}"} << 0 << QString();
        QTest::newRow("options with =") << good << QStringList{"--pull={list}", "--jobs=1", "--timeout=0.5"} << 0
                                        << QString();
        QTest::newRow("one failed") << QStringList{"{sim} a", kRefusingAddress + " b"}
                                    << QStringList{"--pull", "{list}"} << 1 << QString();
        QTest::newRow("empty list") << QStringList{"# nothing yet"} << QStringList{"--pull", "{list}"} << 0
                                    << QString();
        QTest::newRow("bad lines, each with its number")
            << QStringList{"{sim} a", "{sim}", "{sim} a", "{sim} b/c"} << QStringList{"--pull", "{list}"} << 2
            << "{list}:2: нет имени конфигурации после адреса: {sim}\n"
               "{list}:3: имя «a» уже дано в строке 1: {sim} a\n"
               "{list}:4: «b/c» не может быть именем конфигурации";
        QTest::newRow("no list file") << good << QStringList{"--pull", "{list}.missing"} << 2
                                      << "не удалось прочитать список «{list}.missing»";
        QTest::newRow("no --pull") << good << QStringList{"--jobs", "4"} << 2
                                   << "не указан список контроллеров: --pull СПИСОК";
        QTest::newRow("unknown option") << good << QStringList{"--pull", "{list}", "--fast"} << 2
                                        << "неизвестный параметр «--fast»\nПодробнее: vektand-confhelper --help";
        QTest::newRow("jobs zero") << good << QStringList{"--pull", "{list}", "--jobs", "0"} << 2
                                   << "неверное значение «0» для --jobs";
        QTest::newRow("jobs too many") << good << QStringList{"--pull", "{list}", "--jobs", "257"} << 2
                                       << "неверное значение «257» для --jobs";
        QTest::newRow("timeout not a number") << good << QStringList{"--pull", "{list}", "--timeout", "долго"} << 2
                                              << "неверное значение «долго» для --timeout";
        QTest::newRow("timeout zero") << good << QStringList{"--pull", "{list}", "--timeout", "0"} << 2
                                      << "неверное значение «0» для --timeout";
        QTest::newRow("missing value") << good << QStringList{"--pull", "{list}", "--json"} << 2
                                       << "после --json нужно значение";
        QTest::newRow("both backup switches") << good << QStringList{"--pull", "{list}", "--backups", "--no-backups"}
                                              << 2 << "--backups и --no-backups исключают друг друга";
    }

    void exitStatus()
    {
        QFETCH(QStringList, list);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, error);
        const auto sim = startSimulator(SimOptions());
        QVERIFY(sim);
        PullProgram p;
        for (QString& line : list)
            line.replace(QStringLiteral("{sim}"), addressOf(*sim, 0));
        const QString listPath = p.writeList(list);
        for (QString& a : arguments)
            a.replace(QStringLiteral("{list}"), listPath);
        // Before the row's own, whose last one may be missing its value.
        arguments = QStringList{"--configs", p.home.path() + QStringLiteral("/configs"), "--no-backups"} + arguments;
        error.replace(QStringLiteral("{sim}"), addressOf(*sim, 0)).replace(QStringLiteral("{list}"), listPath);
        QCOMPARE(p.run(arguments), status);
        const QString errors = p.errors();
        if (status == 2) {
            QVERIFY2(errors.contains(error), qPrintable(errors));
            QCOMPARE(p.lines, QStringList()); // refused before any request
        } else {
            QCOMPARE(errors, QString());
            QVERIFY(p.lines.last().startsWith(QStringLiteral("Итого: опрошено ")));
        }
    }

    // On a terminal the progress goes to standard error, each time in place of the last one,
    // and is wiped before every line of the report and at the end.
    void progressLineOnlyOnATerminal()
    {
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("no script(1) to give the program a terminal");
        const auto sim = startSimulator(SimOptions());
        QVERIFY(sim);
        PullProgram p;
        const QString list = p.writeList({addressOf(*sim, 0) + QStringLiteral(" a")});
        const QString command = QStringLiteral("'%1' --pull '%2' --configs '%3' --no-backups")
                                    .arg(QStringLiteral(VEKTAND_BINARY), list, p.makeConfigsDir());
        p.process.start(script, {"-qfec", command, "/dev/null"});
        QVERIFY(p.finish());
        QCOMPARE(p.process.exitCode(), 0);
        const QString wipe = QStringLiteral("\r\x1b[K");
        const QString all = p.lines.join(u'\n');
        QVERIFY2(all.startsWith(wipe + QStringLiteral("опрошено 0 из 1") + wipe +
                                QStringLiteral("«a» %1 — новая\r").arg(addressOf(*sim, 0))),
                 qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("опрошено 1 из 1") + wipe + QStringLiteral("Итого: опрошено 1 из 1 ")),
                 qPrintable(all));
    }

    // Without --configs and the backup switches, the window's settings say where and whether.
    void theWindowsSettingsAreUsed_data()
    {
        QTest::addColumn<bool>("backupsInSettings");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("backupMade");
        QTest::newRow("backups on in the settings") << true << QStringList() << true;
        QTest::newRow("backups off in the settings") << false << QStringList() << false;
        QTest::newRow("--no-backups wins") << true << QStringList{"--no-backups"} << false;
        QTest::newRow("--backups wins") << false << QStringList{"--backups"} << true;
    }

    void theWindowsSettingsAreUsed()
    {
        QFETCH(bool, backupsInSettings);
        QFETCH(QStringList, arguments);
        QFETCH(bool, backupMade);
        const auto sim = startSimulator(SimOptions());
        QVERIFY(sim);
        PullProgram p;
        const QString configs = p.home.path() + QStringLiteral("/из настроек");
        QVERIFY(QDir().mkpath(configs));
        p.writeSettings(configs, backupsInSettings);
        writeFile(configs + QStringLiteral("/a.txt"), "old\r\n");
        QCOMPARE(p.run(QStringList{"--pull", p.writeList({addressOf(*sim, 0) + " a"})} + arguments), 0);
        QCOMPARE(readFile(configs + QStringLiteral("/a.txt")), asStored(sim->configuration(0)));
        QCOMPARE(QDir(configs + QStringLiteral("/backup")).entryList(QDir::Files).size(), backupMade ? 1 : 0);
    }

    // A JSON report that cannot be written is told on standard error and makes the status 1,
    // though every controller was read; the report on standard output is whole all the same.
    void anUnwrittenJsonReportFailsThePull()
    {
        const auto sim = startSimulator(SimOptions());
        QVERIFY(sim);
        PullProgram p;
        const QString json = p.home.path() + QStringLiteral("/no such directory/report.json");
        QCOMPARE(p.run({"--pull", p.writeList({addressOf(*sim, 0) + " a"}), "--configs", p.makeConfigsDir(),
                        "--no-backups", "--json", json}),
                 1);
        const QString errors = p.errors();
        QVERIFY2(errors.startsWith(QStringLiteral("vektand-confhelper: отчёт JSON «%1» не записан: ").arg(json)),
                 qPrintable(errors));
        QCOMPARE(p.lines.size(), 2);
        QCOMPARE(p.lines[0], QStringLiteral("«a» %1 — новая").arg(addressOf(*sim, 0)));
        QVERIFY2(p.lines[1].startsWith(QStringLiteral("Итого: опрошено 1 из 1 за ")), qPrintable(p.lines[1]));
        QVERIFY(!QFileInfo::exists(json));
    }

    // SIGTERM halfway through a pull of 200 slow controllers: no new request, the running ones
    // cancelled, the report so far printed, every file whole, and the program ends at once.
    void sigtermInTheMiddle()
    {
        SimOptions options;
        options.count = 200;
        options.latencyMs = 1000;
        const auto sim = startSimulator(options);
        QVERIFY(sim);
        PullProgram p;
        const QString configs = p.makeConfigsDir();
        QStringList list;
        for (int i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("к%1").arg(i);
            list << addressOf(*sim, i) + u' ' + name;
            if (i % 2 == 0)
                writeFile(configs + u'/' + name + QStringLiteral(".txt"), "старая\r\n");
        }
        p.start({"--pull", p.writeList(list), "--configs", configs, "--backups", "--jobs", "16"});
        QElapsedTimer waited;
        waited.start();
        while (p.lines.size() < 20 && p.process.state() == QProcess::Running && waited.elapsed() < 120000) {
            p.process.waitForReadyRead(1000);
            p.readLines();
        }
        QVERIFY2(p.lines.size() >= 20, "the pull did not get under way");
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(p.process.processId()), SIGTERM);
        QVERIFY(p.finish());
        const qint64 endedAfterMs = ending.elapsed();
        qInfo("ended %lld ms after SIGTERM", endedAfterMs);
        QVERIFY2(endedAfterMs < 20000, "the pull did not end soon after SIGTERM");
        QCOMPARE(p.process.exitCode(), 1);

        // Every file holds its old text or the controller's whole text; nothing else is there.
        const QStringList files = QDir(configs).entryList(QDir::Files);
        int replaced = 0;
        for (int i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("к%1.txt").arg(i);
            const QByteArray bytes = readFile(configs + u'/' + name);
            const QByteArray old = i % 2 == 0 ? QByteArray("старая\r\n") : QByteArray("<missing>");
            QVERIFY2(bytes == old || bytes == asStored(sim->configuration(i)), qPrintable(name));
            replaced += bytes == old ? 0 : 1;
        }
        for (const QString& f : files)
            QVERIFY2(f.endsWith(QStringLiteral(".txt")) && !f.contains(QStringLiteral("vektand-tmp")), qPrintable(f));
        QVERIFY(replaced >= 19);
        QVERIFY(replaced < 200);

        // The report so far: a line for each controller that ended or was cancelled, then the totals.
        const QString totals = p.lines.takeLast();
        QVERIFY2(totals.startsWith(QStringLiteral("Опрос прерван: опрошено %1 из 200 ").arg(replaced)),
                 qPrintable(totals));
        QCOMPARE(p.lines.filter(QStringLiteral(" — новая")).size() +
                     p.lines.filter(QStringLiteral(" — изменена")).size(),
                 replaced);
        QCOMPARE(p.lines.size(), replaced + p.lines.filter(QStringLiteral(" — прервано")).size());
        QVERIFY(p.lines.filter(QStringLiteral(" — прервано")).size() <= 16);
    }

    // A quit signal that comes before the pull has begun, here while the window's settings are
    // read, stops the pull: no controller read, nothing written. The controller never answers,
    // so only the stop ends its request before its timeout. (Where the handler runs late, as under
    // ThreadSanitizer, the request may have started: it is cancelled then.)
    void aSignalBeforeThePullStopsIt()
    {
        const auto sim = startSimulator(1, 1);
        QVERIFY(sim);
        PullProgram p;
        const QString configs = p.makeConfigsDir();
        // The settings come through a FIFO: the program waits for them until they are written.
        QVERIFY(QDir(p.home.path()).mkpath(QStringLiteral("Orvex")));
        const QByteArray settings = QFile::encodeName(p.home.path() + QStringLiteral("/Orvex/VektanD_ConfHelper.reg"));
        QCOMPARE(::mkfifo(settings.constData(), 0600), 0);
        p.start({"--pull", p.writeList({addressOf(*sim, 0) + QStringLiteral(" a")}), "--timeout", "60"});
        // The write end opens once the program has opened the read end.
        int fd = -1;
        QElapsedTimer waited;
        waited.start();
        while (fd < 0 && p.process.state() == QProcess::Running && waited.elapsed() < 120000) {
            fd = ::open(settings.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                p.process.waitForFinished(10);
        }
        QVERIFY2(fd >= 0, "the program did not open its settings");
        ::kill(pid_t(p.process.processId()), SIGTERM);
        const QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]\r\n\"ConfigsDir\"=\"" +
                                configs.toUtf8() + "\"\r\n\"MakeBackups\"=dword:00000000\r\n";
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        QVERIFY(written);
        QVERIFY(p.finish());
        QCOMPARE(p.process.exitCode(), 1);
        QVERIFY(!p.lines.isEmpty());
        const QString totals = p.lines.takeLast();
        QVERIFY2(totals.startsWith(QStringLiteral("Опрос прерван: опрошено 0 из 1 за ")), qPrintable(totals));
        QCOMPARE(p.lines.filter(QStringLiteral(" — прервано")), p.lines);
        QCOMPARE(QDir(configs).entryList(QDir::Files), QStringList());
    }

    // The timeout holds from the connect to the last byte: a reply that keeps coming, a byte
    // at a time, is given up when the time is over, though no wait for a byte is ever long.
    void theTimeoutCoversTheWholeReply()
    {
        FakeController trickling;
        // Ten bytes a second for 30 s, then the end: a reply 300 bytes long, unless cut off.
        trickling.answerTrickling("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "x", 100, 300);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "old\r\n");
        const QString address = QStringLiteral("127.0.0.1:%1").arg(trickling.port());
        PullRun::Settings settings;
        settings.timeoutMs = 1000;
        PullRun run(fx.store, {{1, address, QStringLiteral("a")}}, settings);
        const std::vector<PullResult> results = run.run([](const PullResult&) {});
        QCOMPARE(results.at(0).outcome, PullOutcome::Failed);
        QCOMPARE(results.at(0).message, timedOutMessage(address));
        QVERIFY(results.at(0).elapsedMs >= 1000);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("old\r\n"));
        QCOMPARE(fx.entries(), QStringList{"a.txt"});
    }

    // A stop cancels the requests under way: their workers end then, none is left behind, and
    // nothing is written for them. Here the stop comes as the second controller ends, while the
    // first, which never answers, is still waiting for its reply.
    void aStopCancelsTheRequestsUnderWay()
    {
        const auto sim = startSimulator(2, 1);
        QVERIFY(sim);
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("молчит.txt"), "old\r\n");
        PullRun::Settings settings;
        settings.jobs = 2;
        // Neither ends the silent request while the test lasts: only its cancelling does.
        settings.timeoutMs = 120000;
        settings.stopGraceMs = 60000;
        PullRun run(
            fx.store,
            {{1, addressOf(*sim, 0), QStringLiteral("молчит")}, {2, addressOf(*sim, 1), QStringLiteral("ответил")}},
            settings);
        QList<std::size_t> ended;
        const std::vector<PullResult> results = run.run([&](const PullResult& result) {
            ended << result.index;
            if (result.index == 1)
                run.requestStop();
        });
        QCOMPARE(ended, QList<std::size_t>({1, 0}));
        QCOMPARE(results.at(1).outcome, PullOutcome::New);
        QCOMPARE(results.at(0).outcome, PullOutcome::Cancelled);
        QVERIFY(!run.leftWorkersBehind());
        QCOMPARE(fx.readBytes(QStringLiteral("молчит.txt")), QByteArray("old\r\n"));
    }

    // The window's read and the pull store the same bytes for the same reply, whatever its
    // line breaks and framing.
    void windowAndPullStoreTheSameBytes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("no line break at the end") << QByteArray("{\"a\": 1}") << false;
        QTest::newRow("LF line breaks") << QByteArray("{\n  \"a\": 1\n}\n") << false;
        QTest::newRow("CR LF line breaks, chunked") << QByteArray("{\r\n  \"a\": \"б\"\r\n}\r\n") << true;
        QTest::newRow("a lone CR at the end") << QByteArray("{}\r") << false;
    }

    void windowAndPullStoreTheSameBytes()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, chunked);
        QTemporaryDir dir;
        SimOptions options;
        options.configFile = dir.filePath(QStringLiteral("config.txt"));
        writeFile(options.configFile, text);
        options.chunked = chunked;
        const auto sim = startSimulator(options);
        QVERIFY(sim);
        QCOMPARE(sim->configuration(0), text);

        struct Window : StoreFixture, ControllerView {
            QString port;
            QString controllerAddressText() const override { return QStringLiteral("127.0.0.1"); }
            QString controllerPortText() const override { return port; }
            QString selectedConfigName() const override { return QStringLiteral("офис"); }
        } window;
        window.port = QString::number(sim->port(0));
        window.writeBytes(QStringLiteral("офис.txt"), "old");
        ScriptedUi ui;
        ui.confirmAnswers.enqueue(true);
        ControllerClient client;
        ControllerCommands(window.store, ui, window, client).BFetchConfigVektanClick();
        QCOMPARE(ui.calls.last(),
                 QStringLiteral("info: Конфигурация успешно загружена с контроллера и записана в файл"));

        StoreFixture pulled;
        pulled.writeBytes(QStringLiteral("офис.txt"), "old");
        PullRun run(pulled.store, {{1, addressOf(*sim, 0), QStringLiteral("офис")}}, {});
        const std::vector<PullResult> results = run.run([](const PullResult&) {});
        QCOMPARE(results.at(0).outcome, PullOutcome::Changed);

        QCOMPARE(pulled.readBytes(QStringLiteral("офис.txt")), window.readBytes(QStringLiteral("офис.txt")));
        QCOMPARE(pulled.readBytes(QStringLiteral("офис.txt")), asStored(text));
        // And the file the window stored counts as unchanged for the next pull.
        PullRun again(window.store, {{1, addressOf(*sim, 0), QStringLiteral("офис")}}, {});
        QCOMPARE(again.run([](const PullResult&) {}).at(0).outcome, PullOutcome::Unchanged);
    }
};

QTEST_GUILESS_MAIN(TestPull)
#include "tst_pull.moc"
