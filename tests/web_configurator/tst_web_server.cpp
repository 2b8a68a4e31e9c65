#include "tests/support/http_expectations.h"
#include "tests/support/raw_client.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/web_server.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>

namespace {
const QByteArray& kHead = Expected::noCacheAndServer;
const QByteArray& kBadRequest = Expected::badRequest;
const QByteArray kForbidden = "HTTP/1.1 403 Forbidden\r\n" + kHead +
                              "Content-Type: text/html\r\nContent-Length: 13\r\n\r\n403 Forbidden";
const QByteArray kTooLarge = "HTTP/1.1 413 Payload Too Large\r\n" + kHead +
                             "Content-Type: text/html\r\nContent-Length: 21\r\n\r\n413 Payload Too Large";
const QByteArray& kStored = Expected::stored;
const QByteArray kConfig = "HTTP/1.1 200 OK\r\n" + kHead +
                           "Content-Type: application/json\r\nContent-Length: 4\r\n\r\n{}\r\n";
const QByteArray kPage = "HTTP/1.1 200 OK\r\n" + kHead +
                         "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 57\r\n\r\n"
                         "<p>\r\n<script>\r\nvar OFFLINE_CONFIG_NAME = \"\";\r\n</script>\r\n";
} // namespace

struct ServerFixture : StoreFixture {
    ServerLimits limits;
    std::unique_ptr<WebServer> server;

    explicit ServerFixture(ServerLimits l = {}) : limits(l)
    {
        server = std::make_unique<WebServer>(store, state, path(QStringLiteral("VektanD_offline.html")), limits);
        writeBytes(QStringLiteral("VektanD_offline.html"), "<p>");
        writeBytes(QStringLiteral("a.txt"), "{}");
        const QString error = server->start(0);
        if (!error.isEmpty())
            qFatal("server did not start: %s", qPrintable(error));
    }
    quint16 port() const { return server->port(); }
};

class TestWebServer : public QObject {
    Q_OBJECT
private slots:
    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("halfClose");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QByteArray>("stored"); // the bytes of a.txt afterwards

        const QByteArray untouched = "{}";
        QTest::newRow("read") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: localhost:8080\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("lower-case method") << QByteArray("get /?OFFgetcon=a HTTP/1.1\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("HEAD alike") << QByteArray("HEAD /?OFFgetcon=a HTTP/1.1\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("HTTP/1.0 answered as 1.1") << QByteArray("GET /?OFFgetcon=a HTTP/1.0\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("LF only lines") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\nHost: 127.0.0.1\n\n") << false << kConfig << untouched;
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("favicon is the page") << QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("bare question mark") << QByteArray("GET /? HTTP/1.1\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("PUT gets nothing") << QByteArray("PUT /?OFFsendcon=a&x HTTP/1.1\r\n\r\n") << false << QByteArray() << untouched;
        QTest::newRow("no blank gets nothing") << QByteArray("GARBAGE\r\n\r\n") << false << QByteArray() << untouched;
        QTest::newRow("closed in headers") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: loc") << true << QByteArray() << untouched;
        QTest::newRow("Basic accepted") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nAuthorization: basic abc\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("Bearer gets nothing") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n") << false << QByteArray() << untouched;
        QTest::newRow("store by GET") << QByteArray("GET /?OFFsendcon=a&%7B%22x%22%3A1%7D HTTP/1.1\r\n\r\n") << false << kStored << QByteArray("{\"x\":1}\r\n");
        QTest::newRow("POST with length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\nOFFsendcon=a&text") << false << kStored << QByteArray("text\r\n");
        QTest::newRow("POST until close") << QByteArray("POST / HTTP/1.1\r\n\r\nOFFsendcon=a&text") << true << kStored << QByteArray("text\r\n");
        QTest::newRow("POST body before query") << QByteArray("POST /?OFFsendcon=a HTTP/1.1\r\nContent-Length: 4\r\n\r\ntext") << false << kBadRequest << untouched;
        QTest::newRow("POST body cut short") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\nOFFsendcon=a&text") << true << QByteArray() << untouched;
        QTest::newRow("hex Content-Length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: $11\r\n\r\nOFFsendcon=a&text") << false << kStored << QByteArray("text\r\n");
        QTest::newRow("foreign Host") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("rebinding Host") << QByteArray("GET /?OFFsendcon=a&x HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("Host in upper case") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: LOCALHOST.\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("IPv6 loopback Host") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("Host continued") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: local\r\n host\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("foreign Origin store") << QByteArray("POST / HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: 14\r\n\r\nOFFsendcon=a&x") << false << kForbidden << untouched;
        QTest::newRow("null Origin read") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nOrigin: null\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("cross-site fetch") << QByteArray("GET /?OFFsendcon=a&x HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("same-site fetch") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nSec-Fetch-Site: same-site\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("same-origin fetch") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("page from another site") << QByteArray("GET / HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("declared too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\nOFFsendcon=a&") << false << kTooLarge << untouched;
        QTest::newRow("sent too large") << "POST / HTTP/1.1\r\n\r\nOFFsendcon=a&" + QByteArray(5000, 'x') << true << kTooLarge << untouched;
        QTest::newRow("endless header lines") << "GET / HTTP/1.1\r\n" + QByteArray(1000, 'h').replace("h", "X: 1\r\n") << false << kTooLarge << untouched;
        QTest::newRow("endless request line") << "GET /" + QByteArray(5000, 'x') << false << kTooLarge << untouched;
    }

    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, halfClose);
        QFETCH(QByteArray, response);
        QFETCH(QByteArray, stored);
        ServerLimits small;
        small.maxRequestBytes = 4096;
        ServerFixture fx(small);
        QCOMPARE(RawClient::exchange(fx.port(), request, halfClose), response);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), stored);
    }

    void millionsOfTinyHeadersAreRefused()
    {
        ServerFixture fx; // the whole-request limit is 64 MiB; the header lines get 1 MiB
        QByteArray request = "GET /?OFFgetcon=a HTTP/1.1\r\n";
        request += QByteArray(250000, 'h').replace("h", "X: 1\r\n");
        QCOMPARE(RawClient::exchange(fx.port(), request), kTooLarge);
    }

    void ownOriginMayStore()
    {
        ServerFixture fx;
        const QByteArray origin = "http://localhost:" + QByteArray::number(fx.port());
        QCOMPARE(RawClient::exchange(fx.port(), "GET /?OFFsendcon=a&1 HTTP/1.1\r\nOrigin: " + origin + "\r\n\r\n"), kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("1\r\n"));
    }

    void bodyIsAskedForWhenTheClientWaits_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray length = "Content-Length: 17\r\n";
        QTest::newRow("asks") << "POST / HTTP/1.1\r\nHost: localhost\r\nExpect: 100-Continue\r\n" + length << true
                              << kStored;
        QTest::newRow("no Host line") << "POST / HTTP/1.1\r\nExpect: 100-continue\r\n" + length << true << kStored;
        QTest::newRow("foreign host is not asked") << "POST / HTTP/1.1\r\nHost: evil.example\r\nExpect: 100-continue\r\n" + length
                                                   << false << kForbidden;
        QTest::newRow("HTTP/1.0 is not asked") << "POST / HTTP/1.0\r\nExpect: 100-continue\r\n" + length << false
                                               << kStored;
        QTest::newRow("no expectation") << "POST / HTTP/1.1\r\n" + length << false << kStored;
    }

    void bodyIsAskedForWhenTheClientWaits()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, asked);
        QFETCH(QByteArray, answer);
        ServerFixture fx;
        const QByteArray before = fx.readBytes(QStringLiteral("a.txt"));
        RawClient c(fx.port());
        QVERIFY(c.send(head + "\r\n"));
        bool closed = true;
        const QByteArray interim = c.readAll(asked ? 5000 : 300, &closed);
        QVERIFY(!closed);
        QCOMPARE(interim, asked ? QByteArray("HTTP/1.1 100 Continue\r\n\r\n") : QByteArray());
        QVERIFY(c.send("OFFsendcon=a&text"));
        QCOMPARE(c.readAll(), answer);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), answer == kStored ? QByteArray("text\r\n") : before);
    }

    void idleConnectionIsClosed()
    {
        ServerLimits quick;
        quick.idleTimeoutMs = 200;
        ServerFixture fx(quick);
        RawClient c(fx.port());
        QVERIFY(c.send("GET / HT"));
        bool closed = false;
        QCOMPARE(c.readAll(5000, &closed), QByteArray());
        QVERIFY(closed);
        QTRY_COMPARE(fx.server->runningWorkers(), 0);
    }

    void concurrentStoresAndReadsNeverTear()
    {
        ServerFixture fx;
        constexpr int kClients = 32;
        // Texts of different lengths, so that a torn file could not pass for a whole one.
        std::vector<QByteArray> texts;
        for (int i = 0; i < kClients; ++i)
            texts.push_back("{\"client\":" + QByteArray::number(i) + ",\"pad\":\"" + QByteArray(100 + 97 * i, 'a' + i % 26) + "\"}");
        QSet<QByteArray> whole;
        whole.insert("{}\r\n");
        for (const QByteArray& t : texts)
            whole.insert(t + "\r\n");

        std::atomic<bool> stop{false};
        std::mutex mutex;
        QMap<int, int> statuses;
        QList<QByteArray> badReads;
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                const QByteArray store = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(13 + texts[i].size()) +
                                         "\r\n\r\nOFFsendcon=a&" + texts[i];
                for (int n = 0; !stop; ++n) {
                    const QByteArray answer = RawClient::exchange(fx.port(), n % 2 ? store : QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\n\r\n"));
                    const int status = answer.mid(9, 3).toInt();
                    const std::lock_guard lock(mutex);
                    ++statuses[status];
                    if (status == 200 && n % 2 == 0) {
                        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
                        if (!whole.contains(body))
                            badReads << body.left(80);
                    }
                }
            });
        }
        // Meanwhile the file on disk must always be one whole text.
        int diskChecks = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 3000) {
            const QByteArray onDisk = fx.readBytes(QStringLiteral("a.txt"));
            QVERIFY2(onDisk == "{}" || whole.contains(onDisk), onDisk.left(80).constData());
            ++diskChecks;
            QThread::msleep(5);
        }
        stop = true;
        for (auto& t : clients)
            t.join();

        QVERIFY(badReads.isEmpty());
        QVERIFY2(statuses.value(200) > kClients, qPrintable(QString::number(statuses.value(200))));
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
            QVERIFY2(it.key() == 200 || it.key() == 400 || it.key() == 404, qPrintable(QString::number(it.key())));
        QVERIFY(diskChecks > 10);
        QCOMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt"}));
    }

    void stopWithIdleConnectionsIsBounded()
    {
        ServerFixture fx;
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<RawClient>(fx.port()));
            QVERIFY(idle.back()->connected());
            idle.back()->send("GET /?OFFgetcon=a HTTP/1.1\r\n");
            // One at a time: the listen queue holds only five waiting connections.
            for (int wait = 0; wait < 5000 && fx.server->runningWorkers() <= i; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QCOMPARE(fx.server->runningWorkers(), i + 1);
        }
        QElapsedTimer timer;
        timer.start();
        fx.server->stop();
        QVERIFY2(timer.elapsed() < 5500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!fx.server->isListening());
        QCOMPARE(fx.server->runningWorkers(), 0);
        bool closed = false;
        QCOMPARE(idle.front()->readAll(2000, &closed), QByteArray());
        QVERIFY(closed);

        // Nothing listens any more.
        RawClient late(fx.port());
        QVERIFY(!late.connected());
    }

    void startTwiceKeepsThePortAndRestartMoves()
    {
        ServerFixture fx;
        const quint16 first = fx.port();
        QCOMPARE(fx.server->start(freeLoopbackPort()), QString());
        QCOMPARE(fx.server->port(), first);
        fx.server->stop();
        const quint16 second = freeLoopbackPort();
        QCOMPARE(fx.server->start(second), QString());
        QCOMPARE(fx.server->port(), second);
        QVERIFY(!RawClient(first).connected());
        QCOMPARE(RawClient::exchange(second, "GET /?OFFgetcon=a HTTP/1.1\r\n\r\n"), kConfig);
    }

    void portInUse()
    {
        ServerFixture fx;
        StoreFixture other;
        WebServer second(other.store, other.state, QString());
        QCOMPARE(second.start(fx.port()), QStringLiteral("Could not bind socket. Address and port are already in use."));
        QVERIFY(!second.isListening());
    }
};

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_web_server.moc"
