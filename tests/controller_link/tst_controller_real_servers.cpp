#include "commands/controller_commands.h"
#include "tests/support/raw_client.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

// The client and the read command against real HTTP servers that this test starts on
// 127.0.0.1 and stops after it: nginx (a file with keep-alive, chunked output, an empty file,
// a file marked as gzip) and Python's http.server (HTTP/1.0, closed after each reply).
namespace {

// A configuration as a controller keeps it: mixed line breaks, Cyrillic in UTF-8, large
// enough to come in many pieces, and no line break at its end.
QByteArray servedConfiguration()
{
    QByteArray text = "{\r\n";
    for (int i = 0; i < 6000; ++i) {
        text += "  \"channel" + QByteArray::number(i) + "\": {\"name\": \"Канал " + QByteArray::number(i) +
                "\", \"on\": true},";
        text += i % 2 ? "\r\n" : "\n";
    }
    return text + "  \"end\": 1\r\n}";
}

// The file a read leaves: the text with CR LF added, as every configuration is stored.
QByteArray storedForm(const QByteArray& text)
{
    return text.endsWith('\r') || text.endsWith('\n') ? text : text + "\r\n";
}

// Waits until the server takes connections on every port; false when its process ends first
// or nothing listens within a minute.
bool waitUntilListening(QProcess& process, const QList<quint16>& ports)
{
    for (const quint16 port : ports) {
        for (int attempt = 0;; ++attempt) {
            if (process.state() == QProcess::NotRunning || attempt == 600)
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(1000))
                break;
            QTest::qWait(100);
        }
    }
    return true;
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The raw reply to one request of the configuration, read to the close.
QByteArray rawReply(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return QByteArray();
    socket.write("GET /?GTA_G HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

struct ReadFixture : StoreFixture, ControllerView {
    ScriptedUi ui;
    ControllerClient client;
    ControllerCommands commands{store, ui, *this, client};
    quint16 port = 0;

    QString controllerAddressText() const override { return QStringLiteral("127.0.0.1"); }
    QString controllerPortText() const override { return QString::number(port); }
    QString selectedConfigName() const override { return QStringLiteral("office"); }
};

} // namespace

class TestControllerRealServers : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QByteArray served_ = servedConfiguration();
    QProcess nginx_;
    QString nginxProblem_;
    QProcess python_;
    QString pythonProblem_;
    QHash<QString, quint16> ports_;

    QString at(const QString& relative) const { return root_.path() + u'/' + relative; }

    // nginx as this user, everything it writes inside the test's directory.
    void startNginx()
    {
        QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin"});
        if (nginx.isEmpty())
            nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (nginx.isEmpty()) {
            nginxProblem_ = QStringLiteral("nginx cannot be started: not installed (scripts/install-deps.sh installs "
                                           "nginx-light)");
            return;
        }
        const QDir dir(root_.path());
        for (const char* sub : {"nginx/tmp", "static", "ssi", "gzip", "empty"})
            dir.mkpath(QString::fromLatin1(sub));
        if (!writeFile(at("static/config.txt"), served_) || !writeFile(at("ssi/config.shtml"), served_) ||
            !writeFile(at("gzip/config.txt"), served_) || !writeFile(at("empty/config.txt"), QByteArray())) {
            nginxProblem_ = QStringLiteral("nginx cannot be started: its files could not be written");
            return;
        }
        QString log;
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (const char* server : {"static", "ssi", "gzip", "empty"})
                ports_[QString::fromLatin1(server)] = freeLoopbackPort();
            const QString n = at("nginx");
            QString conf =
                QStringLiteral("daemon off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n").arg(n);
            // Run by root, nginx would hand its work to an account that cannot read the test's files.
            if (::geteuid() == 0)
                conf += QStringLiteral("user root;\n");
            // Each request's port, connection and its number on that connection: kept
            // connections show as a second request on one connection.
            conf += QStringLiteral("events { worker_connections 64; }\nhttp {\n"
                                   "  log_format reuse '$server_port $connection $connection_requests';\n"
                                   "  access_log %1/access.log reuse;\n")
                        .arg(n);
            for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
                conf += QStringLiteral("  %1_temp_path %2/tmp/%1;\n").arg(QLatin1String(temp), n);
            // gzip on: a client that does not ask for it still gets the plain bytes.
            conf += QStringLiteral("  types { text/html shtml; text/plain txt; }\n  default_type text/plain;\n"
                                   "  keepalive_requests 2;\n  gzip on;\n  gzip_types *;\n  gzip_min_length 1;\n");
            const auto server = [&](const QString& name, const QString& more) {
                conf += QStringLiteral("  server { listen 127.0.0.1:%1; root %2; %3 }\n")
                            .arg(ports_[name])
                            .arg(at(name), more);
            };
            server(QStringLiteral("static"), QStringLiteral("index config.txt;"));
            // Server-side includes give output of unknown length, sent in chunks.
            server(QStringLiteral("ssi"), QStringLiteral("index config.shtml; ssi on;"));
            server(QStringLiteral("gzip"), QStringLiteral("index config.txt; add_header Content-Encoding gzip;"));
            server(QStringLiteral("empty"), QStringLiteral("index config.txt;"));
            conf += QStringLiteral("}\n");
            if (!writeFile(n + QStringLiteral("/nginx.conf"), conf.toUtf8())) {
                nginxProblem_ = QStringLiteral("nginx cannot be started: its configuration could not be written");
                return;
            }
            nginx_.setProcessChannelMode(QProcess::MergedChannels);
            nginx_.start(nginx,
                         {"-p", n, "-c", n + QStringLiteral("/nginx.conf"), "-e", n + QStringLiteral("/error.log")});
            if (nginx_.waitForStarted(10000) && waitUntilListening(nginx_, ports_.values()))
                return;
            stop(nginx_);
            QFile errors(n + QStringLiteral("/error.log"));
            log = QString::fromUtf8(nginx_.readAll()) +
                  (errors.open(QIODevice::ReadOnly) ? QString::fromUtf8(errors.readAll()) : QString());
        }
        nginxProblem_ = QStringLiteral("nginx cannot be started: ") + log.right(2000);
    }

    void startPython()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            pythonProblem_ = QStringLiteral("python3 cannot be started: not installed (scripts/install-deps.sh "
                                            "installs it)");
            return;
        }
        QDir(root_.path()).mkpath(QStringLiteral("python"));
        if (!writeFile(at("python/index.html"), served_)) {
            pythonProblem_ = QStringLiteral("python3 -m http.server cannot be started: its file could not be written");
            return;
        }
        QString log;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ports_[QStringLiteral("python")] = freeLoopbackPort();
            python_.setProcessChannelMode(QProcess::MergedChannels);
            python_.start(python, {"-m", "http.server", QString::number(ports_[QStringLiteral("python")]), "--bind",
                                   "127.0.0.1", "--directory", at("python")});
            if (python_.waitForStarted(10000) && waitUntilListening(python_, {ports_[QStringLiteral("python")]}))
                return;
            stop(python_);
            log = QString::fromUtf8(python_.readAll());
        }
        pythonProblem_ = QStringLiteral("python3 -m http.server cannot be started: ") + log.right(2000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        startNginx();
        startPython();
    }

    void cleanupTestCase()
    {
        stop(nginx_);
        stop(python_);
    }

    // The premise of the chunked rows: nginx really sends that reply in chunks.
    void ssiOutputIsChunked()
    {
        if (!nginxProblem_.isEmpty())
            QSKIP(qPrintable(nginxProblem_));
        const QByteArray reply = rawReply(ports_.value(QStringLiteral("ssi")));
        const QByteArray head = reply.left(reply.indexOf("\r\n\r\n"));
        QVERIFY2(head.contains("\r\nTransfer-Encoding: chunked"), head.constData());
        QVERIFY(!head.contains("\r\nContent-Length:"));
    }

    // Three reads in a row with one client: each stores the whole configuration with a backup
    // of the file before it, or each is refused, says why and leaves the file alone.
    void readsFromRealServers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("why"); // empty: stored
        QTest::newRow("nginx, file, keep-alive for 2 requests") << "static" << QString();
        QTest::newRow("nginx, chunked output") << "ssi" << QString();
        QTest::newRow("python3 http.server, HTTP/1.0") << "python" << QString();
        QTest::newRow("nginx, empty file")
            << "empty" << QStringLiteral("Контроллер не прислал конфигурацию: его ответ пуст.");
        QTest::newRow("nginx, file marked gzip")
            << "gzip"
            << QStringLiteral("Контроллер прислал ответ в кодировке «gzip» (Content-Encoding), а принимается только "
                              "ответ без сжатия и преобразований.");
    }

    void readsFromRealServers()
    {
        QFETCH(QString, server);
        QFETCH(QString, why);
        const QString& problem = server == u"python" ? pythonProblem_ : nginxProblem_;
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        ReadFixture fx;
        fx.port = ports_.value(server);
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("office.txt"), "old");
        const qint64 logBefore = QFileInfo(at("nginx/access.log")).size(); // nginx logs each request at once
        for (int read = 1; read <= 3; ++read) {
            fx.ui.confirmAnswers.enqueue(true);
            fx.commands.BFetchConfigVektanClick();
            if (why.isEmpty()) {
                QCOMPARE(fx.ui.calls.last(),
                         QStringLiteral("info: Конфигурация успешно загружена с контроллера и записана в файл"));
                QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), storedForm(served_));
                QCOMPARE(fx.entries(QStringLiteral("backup")).size(), read);
            } else {
                QCOMPARE(fx.ui.calls.last(), QStringLiteral("error: Ошибка при попытке загрузки конфигурации с "
                                                            "контроллера 127.0.0.1:%1\rПроверьте доступность "
                                                            "контроллера с указанным адресом.\r\r")
                                                     .arg(fx.port) +
                                                 why);
                QCOMPARE(fx.readBytes(QStringLiteral("office.txt")), QByteArray("old"));
                QCOMPARE(fx.entries(), QStringList{"office.txt"});
            }
        }
        // The client hands back the served bytes themselves.
        if (why.isEmpty()) {
            const ControllerReply reply =
                fx.client.fetchUrlText(QStringLiteral("http://127.0.0.1:%1/?GTA_G").arg(fx.port));
            QVERIFY2(reply.outcome == Outcome::Ok, qPrintable(reply.error));
            QVERIFY(reply.body == served_);
        }
        // Over HTTP/1.1 the second read went over the first one's connection, which nginx
        // then closed ("keepalive_requests 2"), so the third needed a new one. The last
        // request went over the third's connection, so nginx had logged the three before it.
        if (why.isEmpty() && server != u"python") {
            QFile log(at("nginx/access.log"));
            QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(logBefore));
            const QByteArrayList lines = log.readAll().split('\n');
            const QByteArray port = QByteArray::number(fx.port) + ' ';
            QList<QByteArray> connections;
            QByteArrayList counts;
            for (const QByteArray& line : lines) {
                const QByteArrayList fields = line.split(' ');
                if (line.startsWith(port) && fields.size() == 3) {
                    connections << fields[1];
                    counts << fields[2];
                }
            }
            QVERIFY(counts.size() >= 3);
            QCOMPARE(counts.mid(0, 3), QByteArrayList({"1", "2", "1"}));
            QCOMPARE(connections[0], connections[1]);
            QVERIFY(connections[2] != connections[1]);
        }
    }
};

QTEST_GUILESS_MAIN(TestControllerRealServers)
#include "tst_controller_real_servers.moc"
