#include "tests/support/http_expectations.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/http_message.h"
#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"

#include <QSignalSpy>
#include <QTest>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
const QByteArray& kNoCache = Expected::noCacheAndServer;
const QByteArray& kBadRequest = Expected::badRequest;
const QByteArray& kNotFound = Expected::notFound;
const QByteArray& kStored = Expected::stored;
} // namespace

struct HandlerFixture : StoreFixture {
    RequestHandler handler{store, state, path(QStringLiteral("VektanD_offline.html")), QString()};

    QByteArray answer(const QByteArray& parameterText)
    {
        QByteArray out;
        handler.respond(parameterList(parameterText), [&](const QByteArray& bytes) { out += bytes; });
        return out;
    }
};

class TestRequestHandling : public QObject {
    Q_OBJECT
private slots:
    void parameters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("list");
        QTest::newRow("empty") << QByteArray() << QByteArrayList();
        QTest::newRow("plus is a blank") << QByteArray("a+b") << QByteArrayList{"a b"};
        QTest::newRow("encoded plus") << QByteArray("a%2Bb") << QByteArrayList{"a+b"};
        QTest::newRow("encoded ampersand") << QByteArray("a%26b") << QByteArrayList{"a&b"};
        QTest::newRow("encoded CR LF") << QByteArray("a%0D%0Ab") << QByteArrayList{"a\r\nb"};
        QTest::newRow("lower-case hex") << QByteArray("%d0%9f") << QByteArrayList{"\xD0\x9F"};
        QTest::newRow("encoded NUL dropped") << QByteArray("a%00b") << QByteArrayList{"ab"};
        QTest::newRow("invalid escape dropped") << QByteArray("a%zzb") << QByteArrayList{"ab"};
        QTest::newRow("one digit at the end") << QByteArray("abc%A") << QByteArrayList{"abc\n"};
        QTest::newRow("one lower-case digit at the end") << QByteArray("ab%4") << QByteArrayList{"ab\x04"};
        QTest::newRow("one digit at the end of a piece") << QByteArray("abc%a&x%9") << QByteArrayList{"abc\n", "x\t"};
        QTest::newRow("one zero digit at the end dropped") << QByteArray("ab%0") << QByteArrayList{"ab"};
        QTest::newRow("one non-digit at the end dropped") << QByteArray("ab%G") << QByteArrayList{"ab"};
        QTest::newRow("one digit at the end of the largest piece")
            << QByteArray("OFFsendcon=n&") + QByteArray(5000, 'y') + "%D"
            << QByteArrayList{"OFFsendcon=n", QByteArray(5000, 'y') + "\r"};
        QTest::newRow("lone percent at end") << QByteArray("ab%") << QByteArrayList{"ab"};
        QTest::newRow("escape with one bad digit dropped") << QByteArray("a%4zb") << QByteArrayList{"ab"};
        QTest::newRow("escapes and pluses in a row") << QByteArray("%41+%42++c%") << QByteArrayList{"A B  c"};
        QTest::newRow("long plain run") << QByteArray(100000, 'x') + "%41" << QByteArrayList{QByteArray(100000, 'x') + "A"};
        QTest::newRow("largest piece in the middle")
            << QByteArray("OFFsendcon=n&") + QByteArray("%7B+x%22").repeated(5000) + "&tail%41"
            << QByteArrayList{"OFFsendcon=n", QByteArray("{ x\"").repeated(5000), "tailA"};
        QTest::newRow("encoded percent decoded once") << QByteArray("%2541") << QByteArrayList{"%41"};
        QTest::newRow("trailing empty piece") << QByteArray("a&") << QByteArrayList{"a", ""};
        QTest::newRow("leading empty piece") << QByteArray("&b") << QByteArrayList{"", "b"};
        QTest::newRow("raw NUL ends the text") << QByteArray("a&b\0&c", 6) << QByteArrayList{"a", "b"};
        QTest::newRow("equals kept") << QByteArray("OFFsendcon=a&x=1&y") << QByteArrayList{"OFFsendcon=a", "x=1", "y"};
    }

    void parameters()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, list);
        QCOMPARE(parameterList(text), list);
        // A text nobody else holds is decoded in its own buffer: the same pieces come out.
        QCOMPARE(parameterList(QByteArray(text.constData(), text.size())), list);
    }

    void parameterTextJoinsBodyAndQuery()
    {
        HttpRequest r;
        r.target = "/";
        QCOMPARE(parameterText(r), QByteArray());
        r.target = "/?";
        QCOMPARE(parameterText(r), QByteArray());
        r.target = "/x?q=1";
        QCOMPARE(parameterText(r), QByteArray("q=1"));
        r.body = "b=2";
        QCOMPARE(parameterText(r), QByteArray("b=2\r\nq=1"));
        r.target = "/";
        QCOMPARE(parameterText(r), QByteArray("b=2"));
    }

    void bodyTakesMemoryOnlyAsItArrives_data()
    {
        QTest::addColumn<qint64>("stated");
        QTest::addColumn<qsizetype>("sent");
        QTest::newRow("64 MiB stated, nothing sent") << qint64(64 * 1024 * 1024) << qsizetype(0);
        QTest::newRow("64 MiB stated, 13 bytes sent") << qint64(64 * 1024 * 1024) << qsizetype(13);
        QTest::newRow("64 MiB stated, 3 MiB sent") << qint64(64 * 1024 * 1024) << qsizetype(3 * 1024 * 1024 + 5);
        QTest::newRow("the largest length stated, 100 KiB sent") << qint64(0x7FFFFFFF) << qsizetype(100 * 1024);
    }

    void bodyTakesMemoryOnlyAsItArrives()
    {
        QFETCH(qint64, stated);
        QFETCH(qsizetype, sent);
        int ends[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        const QByteArray body(sent, 'b');
        // The peer stops sending before the stated length and closes.
        std::thread peer([&] {
            const QByteArray bytes =
                "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(stated) + "\r\n\r\n" + body;
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t n = ::send(ends[1], bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += n;
            }
            ::close(ends[1]);
        });
        SocketReader reader(ends[0], 10000, std::numeric_limits<qint64>::max());
        HttpRequest request;
        const ReadOutcome outcome = readRequest(reader, request);
        peer.join();
        ::close(ends[0]);
        QCOMPARE(outcome, ReadOutcome::Silent);
        QCOMPARE(request.body, body);
        // Room for what came, at most twice over, and never the stated length ahead of it.
        QVERIFY2(request.body.capacity() <= 2 * sent + 64 * 1024, qPrintable(QString::number(request.body.capacity())));
    }

    void workedExample()
    {
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("office.txt"), "{\"a\":1}");
        QCOMPARE(fx.answer("OFFgetcon=office"),
                 "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"a\":1}\r\n");
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("no such configuration") << QByteArray("OFFgetcon=none") << kNotFound;
        QTest::newRow("empty name") << QByteArray("OFFgetcon=") << kBadRequest;
        QTest::newRow("parent path") << QByteArray("OFFgetcon=../x") << kBadRequest;
        QTest::newRow("slash") << QByteArray("OFFgetcon=a/b") << kBadRequest;
        QTest::newRow("encoded slash") << QByteArray("OFFgetcon=a%2Fb") << kBadRequest;
        QTest::newRow("backslash") << QByteArray("OFFgetcon=a%5Cb") << kBadRequest;
        QTest::newRow("dot") << QByteArray("OFFgetcon=.") << kBadRequest;
        QTest::newRow("dot dot") << QByteArray("OFFgetcon=..") << kBadRequest;
        QTest::newRow("other case") << QByteArray("offgetcon=a") << kBadRequest;
        QTest::newRow("command not first") << QByteArray("x=1&OFFgetcon=a") << kBadRequest;
        QTest::newRow("store without text") << QByteArray("OFFsendcon=a") << kBadRequest;
        QTest::newRow("store with bad UTF-8") << QByteArray("OFFsendcon=%FF%FE&t") << kBadRequest;
        QTest::newRow("store outside") << QByteArray("OFFsendcon=..&t") << kBadRequest;
        QTest::newRow("unknown") << QByteArray("hello") << kBadRequest;
    }

    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, response);
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        QCOMPARE(fx.answer(text), response);
        QCOMPARE(fx.entries(), QStringList({"a.txt"}));
    }

    void storeWritesTheSecondParameterAndQueuesARefresh_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("extra parameters ignored") << QByteArray("OFFsendcon=a&x=1&y") << QByteArray("x=1\r\n");
        QTest::newRow("decoded text") << QByteArray("OFFsendcon=a&1+2%2B3%26%0D%0A%004")
                                      << QByteArray("1 2+3&\r\n4\r\n");
    }

    void storeWritesTheSecondParameterAndQueuesARefresh()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, onDisk);
        HandlerFixture fx;
        QSignalSpy refresh(&fx.state, &AppState::statusRefreshRequested);
        QCOMPARE(fx.answer(text), kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), onDisk);
        QCOMPARE(refresh.size(), 1);
    }

    void storeOfACyrillicName()
    {
        HandlerFixture fx;
        QCOMPARE(fx.answer("OFFsendcon=%D0%9E%D1%84%D0%B8%D1%81&{}"), kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("Офис.txt")), QByteArray("{}\r\n"));
        QCOMPARE(fx.answer("OFFgetcon=%D0%9E%D1%84%D0%B8%D1%81").right(4), QByteArray("{}\r\n"));
    }

    void failedStoreIs400()
    {
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "old");
        HeldFile reader(fx.path(QStringLiteral("a.txt")), false);
        QVERIFY(reader.locked());
        QCOMPARE(fx.answer("OFFsendcon=a&new"), kBadRequest);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("old"));
    }

    void page_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QByteArray>("body");
        const QByteArray script = "<script>\r\nvar OFFLINE_CONFIG_NAME = \"";
        QTest::newRow("nothing selected") << QByteArray("<html>\r\n</html>\r\n") << QString()
                                          << "<html>\r\n</html>\r\n" + script + "\";\r\n</script>\r\n";
        QTest::newRow("LF breaks, no final break") << QByteArray("<p>a\n<p>b") << QStringLiteral("x")
                                                   << "<p>a\r\n<p>b\r\n" + script + "x\";\r\n</script>\r\n";
        QTest::newRow("name needing escapes")
            << QByteArray("<p>") << QStringLiteral("a\\b\"c\r\nd</script><e\u2028")
            << "<p>\r\n" + script + "a\\\\b\\\"c\\r\\nd\\u003C/script>\\u003Ce\\u2028\";\r\n</script>\r\n";
        QTest::newRow("control characters") << QByteArray("<p>") << QStringLiteral("a\tb\x01\x1F\u2029")
                                            << "<p>\r\n" + script + "a\\tb\\u0001\\u001F\\u2029\";\r\n</script>\r\n";
        QTest::newRow("Cyrillic name") << QByteArray("<p>") << QStringLiteral("Склад №2")
                                       << "<p>\r\n" + script + QStringLiteral("Склад №2").toUtf8() + "\";\r\n</script>\r\n";
    }

    void page()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, selected);
        QFETCH(QByteArray, body);
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), file);
        fx.state.setSelectedConfigName(selected);
        QCOMPARE(fx.answer(QByteArray()), "HTTP/1.1 200 OK\r\n" + kNoCache +
                                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    void builtInPageWhenNoPageFile()
    {
        StoreFixture fx;
        RequestHandler handler(fx.store, fx.state, fx.path(QStringLiteral("VektanD_offline.html")));
        QByteArray out;
        handler.respond({}, [&](const QByteArray& b) { out += b; });
        QVERIFY(out.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(out.contains("<title>"));
        QVERIFY(out.endsWith("</html>\r\n<script>\r\nvar OFFLINE_CONFIG_NAME = \"\";\r\n</script>\r\n"));
        QVERIFY(!out.contains("\n\n")); // every break is CR LF
        QVERIFY(!out.contains("src=\"http")); // nothing loaded from elsewhere
        // Its only link is its own icon, inline, so the browser asks for no /favicon.ico.
        QCOMPARE(out.count("<link"), 1);
        QVERIFY(out.contains("<link rel=\"icon\" href=\"data:"));

        // A page file placed beside the program wins over the built-in page.
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), "<p>mine");
        out.clear();
        handler.respond({}, [&](const QByteArray& b) { out += b; });
        QVERIFY(out.contains("\r\n\r\n<p>mine\r\n<script>"));
    }

    void unreadablePageFileIs500()
    {
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), "<p>");
        HeldFile writer(fx.path(QStringLiteral("VektanD_offline.html")), true);
        QVERIFY(writer.locked());
        QCOMPARE(fx.answer(QByteArray()), "HTTP/1.1 500 Internal Server Error\r\n" + kNoCache +
                                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 37\r\n\r\n"
                                              "Cannot open file VektanD_offline.html");
    }

    void missingPageIs500()
    {
        HandlerFixture fx;
        QCOMPARE(fx.answer(QByteArray()), "HTTP/1.1 500 Internal Server Error\r\n" + kNoCache +
                                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 37\r\n\r\n"
                                              "Cannot open file VektanD_offline.html");
    }
};

QTEST_GUILESS_MAIN(TestRequestHandling)
#include "tst_request_handling.moc"
