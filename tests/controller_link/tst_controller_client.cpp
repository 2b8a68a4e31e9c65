/*
 * Drives a ControllerClient over real loopback sockets and checks what it sends, what it makes of
 * each reply and when it keeps, drops or replaces its connection. Most of the network cases queue
 * raw replies in a FakeController, make a request and then compare the outcome, body, error text,
 * recorded request bytes and number of connections. Replies have to be queued before the request
 * that uses them, and thread results may be read only after the thread is joined. The rules for
 * splitting text, parsing URLs and ending a reply are also checked directly, without a fake
 * controller.
 */
#include "controller_link/controller_client.h"
#include "controller_link/controller_url.h"
#include "tests/support/fake_controller.h"
#include "tests/support/held_lookup.h"
#include "tests/support/test_threads.h"

#include <QTest>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// For QCOMPARE's report of a mismatch.
char* toString(const Outcome& outcome)
{
    // The outcome's numeric value is the index, so the strings have to stand in the order of the
    // enumerators. A new enumerator needs a string here, or the lookup reads past the array.
    static const char* const names[] = {"Ok", "Failed", "Cancelled"};
    // Qt Test releases the returned text with delete[], so it has to be a heap copy from qstrdup
    // and not a pointer into the table.
    return qstrdup(names[int(outcome)]);
}

namespace {
// The stated length has to match the body: four letters and three semicolons make 7 bytes. The
// reply names no connection close, so a client may keep the connection after it.
const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nA;B;C;D";

QString url(quint16 port, const char* tail = "/?GTA_V")
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(tail));
}

// A host name, so that the client asks its name lookup.
QString namedUrl(quint16 port)
{
    return QStringLiteral("http://controller.test:%1/?GTA_V").arg(port);
}

// A thread that is joined when it goes out of scope, after the lookup it may wait for is
// released, so a failed check cannot leave it hanging.
class Worker {
public:
    // The thread starts running inside this initializer, and lookup_ is declared first, so the
    // reference is bound by then. Whatever the work captures by reference has to be declared
    // before the Worker.
    Worker(HeldLookup& lookup, std::function<void()> work) : lookup_(lookup), thread_(std::move(work)) {}
    // The end of the scope is also the point where results become readable: once join returns,
    // what the work wrote can be read without a lock. Two Workers may share one lookup, so release
    // may be called more than once.
    ~Worker()
    {
        // Has to come before join: work that is still held in the lookup would never finish, and
        // join would wait forever.
        lookup_.release();
        thread_.join();
    }

private:
    HeldLookup& lookup_;
    std::thread thread_;
};

// Short waits for the cases where the controller falls silent: such a request ends after about
// half a second. The fields not set here keep their defaults, among them the 64 MiB reply limit
// that some cases rely on.
ControllerClient::Limits quickLimits()
{
    ControllerClient::Limits l;
    l.readTimeoutMs = 500;
    l.connectTimeoutMs = 2000;
    return l;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data first fills the
// table for the test of the same name, which then runs once per row. The class has no fields, so
// tests and rows pass nothing to each other through it.
class TestControllerClient : public QObject {
    Q_OBJECT
private slots:
    void identitySplit_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArrayList>("fields");
        QTest::newRow("four") << QByteArray("SN1;2.0;1.5;0.9") << QByteArrayList{"SN1", "2.0", "1.5", "0.9"};
        // A separator at the very end adds no empty field, unlike two separators in the middle,
        // which do enclose one.
        QTest::newRow("four with trailing semicolon")
            << QByteArray("SN1;2.0;1.5;0.9;") << QByteArrayList{"SN1", "2.0", "1.5", "0.9"};
        QTest::newRow("three") << QByteArray("a;b;c") << QByteArrayList{"a", "b", "c"};
        QTest::newRow("empty field kept") << QByteArray("a;;b") << QByteArrayList{"a", "", "b"};
        // Each of CR LF, LF and CR counts as a single separator. Were CR LF taken as two, an empty
        // field would appear between "a" and "b".
        QTest::newRow("line breaks separate") << QByteArray("a\r\nb\nc\rd") << QByteArrayList{"a", "b", "c", "d"};
        QTest::newRow("mixed") << QByteArray("a;b\r\nc;d\r\n") << QByteArrayList{"a", "b", "c", "d"};
        // The length 8 is given because the constructor would otherwise stop at the NUL, and the
        // function would never be handed the ";c;d" that it has to ignore.
        QTest::newRow("NUL ends the text") << QByteArray("a;b\0;c;d", 8) << QByteArrayList{"a", "b"};
        QTest::newRow("empty") << QByteArray() << QByteArrayList();
    }

    void identitySplit()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArrayList, fields);
        QCOMPARE(splitIdentityReply(reply), fields);
    }

    // Sends a read, a write and another read through one client, then compares the recorded bytes
    // exactly, including header order. The content type is set after the first read, so the first
    // request lacks that header and the third has it.
    void requestBytes()
    {
        FakeController fake;
        fake.answer(kOk);
        fake.answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        fake.answer(kOk);
        ControllerClient client;
        QCOMPARE(client.fetchUrlText(url(fake.port())).outcome, Outcome::Ok);

        // The CR LF inside the text has to reach the controller as it is, since the client adds
        // its own CR LF only after the whole line.
        const QByteArray text = "{\"a\":\r\n1}";
        client.setContentType("application/x-www-form-urlencoded");
        QCOMPARE(client.postUrlLines(url(fake.port(), "/"), {"conf=" + text}).outcome, Outcome::Ok);
        QVERIFY(!client.hasOpenConnection()); // a write never keeps its connection
        QCOMPARE(client.fetchUrlText(url(fake.port(), "/?GTA_G")).outcome, Outcome::Ok);

        const QByteArrayList r = fake.requests();
        QCOMPARE(r.size(), 3);
        // The Host header carries the address without the port, although the URL names one.
        QCOMPARE(r[0], QByteArray("GET /?GTA_V HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"));
        // A write goes out as HTTP/1.0. Its length counts the text plus 7 bytes, 5 for "conf=" and
        // 2 for the closing CR LF: the 9 bytes of text here give a Content-Length of 16.
        QCOMPARE(r[1], "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n"
                       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           QByteArray::number(text.size() + 7) + "\r\n\r\nconf=" + text + "\r\n");
        // The content type stays set on the client, so it is sent even with a read that has no
        // body.
        QCOMPARE(r[2], QByteArray("GET /?GTA_G HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                  "Content-Type: application/x-www-form-urlencoded\r\n\r\n"));
        // Three connections for three requests: the write did not go over the one kept from the
        // first read, and it left none for the last read.
        QCOMPARE(fake.connectionCount(), 3);
    }

    // The reply to a write is thrown away unread: how its body is coded does not make the
    // write fail, while the same reply fails a read.
    void writeReplyBodyIsNotJudged_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("gzip") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08");
        QTest::newRow("206") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\n\r\nok");
    }

    // Queues the same bytes twice, so that the different results can come only from the kind of
    // request: the write accepts them and the read refuses them.
    void writeReplyBodyIsNotJudged()
    {
        QFETCH(QByteArray, reply);
        FakeController fake;
        fake.answer(reply);
        fake.answer(reply);
        ControllerClient client(quickLimits());
        const ControllerReply written = client.postUrlLines(url(fake.port(), "/"), {"conf={}"});
        QVERIFY2(written.outcome == Outcome::Ok, qPrintable(written.error));
        QCOMPARE(client.fetchUrlText(url(fake.port(), "/?GTA_G")).outcome, Outcome::Failed);
    }

    // Each row gives the raw bytes, what the fake does with the connection after them, and the
    // expected result. The body counts only in rows that succeed and the error text only in rows
    // that fail.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        // The ways to end a connection go through the table as plain ints, and replies() casts
        // them back to the enum.
        const int keep = int(FakeController::End::KeepOpen);
        const int close = int(FakeController::End::Close);
        const int reset = int(FakeController::End::Reset);
        const int silent = int(FakeController::End::Silent);
        QTest::newRow("content length") << kOk << keep << true << QByteArray("A;B;C;D") << "";
        // With a length of 0 the reply is over at the blank line. The connection stays open, so a
        // client that waited for more would run into the read timeout.
        QTest::newRow("content length 0")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << keep << true << QByteArray() << "";
        // Neither a length nor chunks are named, so only the closing of the connection marks the
        // end of the body.
        QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nall of it") << close << true
                                     << QByteArray("all of it") << "";
        // The two chunks of 4 and 3 bytes join into "abcdefg". The trailer and its blank line have
        // to be consumed too, or they would be taken for the start of the next reply on the kept
        // connection.
        QTest::newRow("chunked, trailer read to its end")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n"
                          "X-Trailer: 1\r\n\r\n")
            << keep << true << QByteArray("abcdefg") << "";
        // A size line is hexadecimal digits, then blanks or tabs and a ";" extension, which is
        // ignored; any other line ends the request as malformed.
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 4096 bytes, which a size line writes as 1000. Reading that line as decimal would end the
        // chunk after 1000 bytes.
        const QByteArray big(0x1000, 'x');
        QTest::newRow("chunk extension") << chunked + "1000;name=value\r\n" + big + "\r\n0;last\r\n\r\n"
                                         << keep << true << big << "";
        QTest::newRow("chunk extension after blanks and tabs") << chunked + "4 \t;a=\"b c\"\r\nabcd\r\n0\r\n\r\n"
                                                               << keep << true << QByteArray("abcd") << "";
        QTest::newRow("chunk size with blanks after it") << chunked + "4  \r\nabcd\r\n0\r\n\r\n"
                                                         << keep << true << QByteArray("abcd") << "";
        QTest::newRow("chunk size in capitals") << chunked + "A\r\n0123456789\r\n0\r\n\r\n"
                                                << keep << true << QByteArray("0123456789") << "";
        // The last chunk is recognized by its value and not by the text "0": here "00" ends the
        // body.
        QTest::newRow("chunk size with leading zeros") << chunked + "0002\r\nab\r\n00\r\n\r\n"
                                                       << keep << true << QByteArray("ab") << "";
        QTest::newRow("Transfer-Encoding in capitals")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\n2\r\nab\r\n0\r\n\r\n") << keep << true
            << QByteArray("ab") << "";
        // The body is the 2 bytes of the chunk. Following the length of 5 instead would return raw
        // chunk framing as the body.
        QTest::newRow("chunked wins over Content-Length")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n")
            << keep << true << QByteArray("ab") << "";
        // Builds the expected message, which says that the quoted line is not the size of a reply
        // part. The line is quoted with its blanks, as in " 3".
        const auto malformed = [](const char* line) {
            return QStringLiteral("Ответ контроллера искажён: строка «%1» не является размером части ответа.")
                .arg(QString::fromUtf8(line));
        };
        // The C function strtol in base 16 accepts a "0x" prefix, a sign and leading blanks. This
        // row and those for "+3", "-1" and " 3" pin that a size line is held to bare digits.
        QTest::newRow("chunk size 0x3") << chunked + "2\r\nab\r\n0x3\r\nabc\r\n0\r\n\r\n"
                                        << keep << false << QByteArray() << malformed("0x3");
        QTest::newRow("chunk size zz") << chunked + "2\r\nab\r\nzz\r\n\r\n"
                                       << keep << false << QByteArray() << malformed("zz");
        QTest::newRow("chunk size +3") << chunked + "+3\r\nabc\r\n0\r\n\r\n"
                                       << keep << false << QByteArray() << malformed("+3");
        QTest::newRow("chunk size -1") << chunked + "2\r\nab\r\n-1\r\n\r\n"
                                       << keep << false << QByteArray() << malformed("-1");
        QTest::newRow("chunk size after a blank") << chunked + " 3\r\nabc\r\n0\r\n\r\n"
                                                  << keep << false << QByteArray() << malformed(" 3");
        // After the blanks only a semicolon or the end of the line may follow, so "3 x" is refused
        // and not read as 3.
        QTest::newRow("chunk size, blank, no extension") << chunked + "3 x\r\nabc\r\n0\r\n\r\n"
                                                         << keep << false << QByteArray() << malformed("3 x");
        // The CR LF after "ab" closes the chunk, so the next CR LF is a size line with nothing in
        // it. It must not pass for a size of zero, which would end the body as if it were
        // complete.
        QTest::newRow("empty size line") << chunked + "2\r\nab\r\n\r\n0\r\n\r\n"
                                         << keep << false << QByteArray() << malformed("");
        // A 1 with sixteen zeros in hexadecimal is 2 to the power of 64, one more than 64 bits
        // hold. Wrapped round, it would be 0 and look like the last chunk.
        QTest::newRow("chunk size past 64 bits") << chunked + "10000000000000000\r\nab\r\n0\r\n\r\n"
                                                 << keep << false << QByteArray() << malformed("10000000000000000");
        // The chunk is announced with 2 bytes, so "c" stands where its closing CR LF is due. The
        // message says that the part is longer than the size named before it.
        QTest::newRow("chunk longer than its size")
            << chunked + "2\r\nabc\r\n0\r\n\r\n"
            << keep << false << QByteArray()
            << "Ответ контроллера искажён: часть ответа длиннее названного перед ней размера.";
        // Interim replies come before the reply; some replies never have a body.
        QTest::newRow("100 Continue first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << keep << true
            << QByteArray("ok") << "";
        QTest::newRow("interim replies with headers")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << keep << true << QByteArray("ok") << "";
        // A 101 is taken as the final reply and fails by its status; the 200 that follows it is
        // not read as the answer.
        QTest::newRow("101 is no interim reply")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << keep << false << QByteArray() << "101 Switching Protocols";
        // An interim reply does not complete the request, so closing after it counts as a lost
        // connection.
        QTest::newRow("closed after an interim reply") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << close << false
                                                       << QByteArray() << "Connection Closed Gracefully.";
        // There is no length and the connection stays open, so the status alone has to tell the
        // client that no body follows.
        QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << keep << true
                                         << QByteArray() << "";
        // The length of 9 describes a body that is never sent. Waiting for it would end in a
        // timeout, while the expected error is the status.
        QTest::newRow("304 has no body") << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n") << keep
                                         << false << QByteArray() << "304 Not Modified";
        // Header values are read trimmed of blanks and tabs on both sides.
        QTest::newRow("length with a blank after it")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2 \r\n\r\nok") << keep << true << QByteArray("ok") << "";
        QTest::newRow("length between tabs") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length:\t2\t\r\n\r\nok") << keep
                                             << true << QByteArray("ok") << "";
        // The two values are compared after trimming, so "2" and "2 " agree.
        QTest::newRow("same length twice")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2 \r\n\r\nok") << keep << true
            << QByteArray("ok") << "";
        // Neither length is preferred: the reply is refused, and the message names both values.
        QTest::newRow("two different lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nokok") << keep << false
            << QByteArray() << "Ответ контроллера искажён: в нём названы разные длины («2» и «4»).";
        // Only the bytes themselves are taken: no coding, no part of them.
        QTest::newRow("identity coding") << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: Identity\r\n"
                                                       "Content-Length: 2\r\n\r\nok")
                                         << keep << true << QByteArray("ok") << "";
        // The message says that the reply came in coding %1, named in header %2, and that only a
        // reply without compression or conversion is accepted.
        const QString encoded = QStringLiteral("Контроллер прислал ответ в кодировке «%1» (%2), а принимается только "
                                               "ответ без сжатия и преобразований.");
        QTest::newRow("gzip content coding")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08") << keep
            << false << QByteArray() << encoded.arg(QStringLiteral("gzip"), QStringLiteral("Content-Encoding"));
        // In a list, "identity" is passed over and the coding that cannot be taken is the one
        // named in the error.
        QTest::newRow("codings listed")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: identity, br\r\nContent-Length: 2\r\n\r\nok") << keep
            << false << QByteArray() << encoded.arg(QStringLiteral("br"), QStringLiteral("Content-Encoding"));
        // "chunked" at the end of the list does not rescue the reply, because undoing the chunks
        // would still leave gzip data.
        QTest::newRow("gzip transfer coding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n") << keep
            << false << QByteArray() << encoded.arg(QStringLiteral("gzip"), QStringLiteral("Transfer-Encoding"));
        // This status is in the success range but still fails, with a message of its own saying
        // that only a part of the reply came.
        QTest::newRow("206") << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\n\r\nok") << keep
                             << false << QByteArray()
                             << "Контроллер прислал только часть ответа (206 Partial Content).";
        // "Content-" has no colon and the line with the tab continues the header before it.
        // Neither may stop the reading of headers, or the length after them would be missed.
        QTest::newRow("continued header")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-\r\nX: 1\r\n\tmore\r\nContent-Length: 2\r\n\r\nok") << keep
            << true << QByteArray("ok") << "";
        // A redirect is not followed; its code and reason become the error text.
        QTest::newRow("302") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nabc") << keep
                             << false << QByteArray() << "302 Found";
        // A Location header makes even a 200 fail, with the status as the error.
        QTest::newRow("200 with Location") << QByteArray("HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")
                                           << keep << false << QByteArray() << "200 OK";
        QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << keep << false
                             << QByteArray() << "404 Not Found";
        // The code is the word after the first blank of the status line. Without a blank that word
        // is empty, hence the empty quotes in the error.
        QTest::newRow("no blank in status line") << QByteArray("HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << keep << false
                                                 << QByteArray() << "'' is not a valid integer value";
        QTest::newRow("status not a number") << QByteArray("HTTP/1.1 OK fine\r\nContent-Length: 0\r\n\r\n") << keep
                                             << false << QByteArray() << "'OK' is not a valid integer value";
        // A second good reply is queued, so sending the request again would turn this row into a
        // success. Its failure shows that a request is not repeated when it was the first on its
        // connection.
        QTest::newRow("closed before status")
            << QByteArray() << close << false << QByteArray() << "Connection Closed Gracefully.";
        QTest::newRow("closed in headers") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << close << false
                                           << QByteArray() << "Connection Closed Gracefully.";
        QTest::newRow("closed in body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << close
                                        << false << QByteArray() << "Connection Closed Gracefully.";
        // The size "10" is hexadecimal and announces 16 bytes, of which 3 arrive.
        QTest::newRow("closed in chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc")
                                         << close << false << QByteArray() << "Connection Closed Gracefully.";
        // The number in the text is the Winsock code for a reset and not the errno value of the
        // POSIX sockets used here, so the client's own numbering is what gets compared.
        QTest::newRow("reset") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << reset << false
                               << QByteArray() << "Socket Error # 10054\r\nConnection reset by peer.";
        QTest::newRow("silence") << QByteArray("HTTP/1.1 200 OK\r\n") << silent << false << QByteArray()
                                 << "Socket Error # 10060\r\nConnection timed out.";
        // The length is 100 MiB, and the fake then falls silent. The limit has to be applied to
        // the announced length, because waiting for the body would give the timeout error instead.
        QTest::newRow("length past the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n") << silent << false << QByteArray()
            << "The controller's reply is larger than 64 MiB.";
        // 10737418240 does not fit in 32 bits and is not used as a length. The reply is read as if
        // none were named, up to the close, unlike the row above, whose length is a usable number
        // over the limit.
        QTest::newRow("length no number, body to close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\nab") << close << true
            << QByteArray("ab") << "";
    }

    // Fetches the row's reply and then makes a second, ordinary request with the same client. The
    // second one shows whether the first left bytes unread or a broken connection behind.
    void replies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, end);
        QFETCH(bool, ok);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        FakeController fake;
        fake.answer(bytes, FakeController::End(end));
        // Serves the follow-up request, over whichever connection it arrives on.
        fake.answer(kOk);
        ControllerClient client(quickLimits());
        const ControllerReply reply = client.fetchUrlText(url(fake.port()));
        QCOMPARE(reply.outcome, ok ? Outcome::Ok : Outcome::Failed);
        if (ok)
            QCOMPARE(reply.body, body);
        else if (!error.isEmpty())
            QCOMPARE(reply.error, error);
        else
            QVERIFY(!reply.error.isEmpty());
        if (!ok)
            QVERIFY(!client.hasOpenConnection()); // every failure closes

        // The next request works, over the same connection when this reply left it open
        // and read to its end.
        const ControllerReply next = client.fetchUrlText(url(fake.port()));
        QVERIFY2(next.outcome == Outcome::Ok, qPrintable(next.error));
        QCOMPARE(next.body, QByteArray("A;B;C;D"));
        // One connection only when the reply succeeded and the fake kept it open. The "until
        // close" row succeeds too but needs a second one, as does each failure.
        QCOMPARE(fake.connectionCount(), ok && end == int(FakeController::End::KeepOpen) ? 1 : 2);
    }

    // Two replies that arrive together on a kept connection: the first is read to its very
    // end and no further, so the second is read whole.
    void replyEndsWhereItsFramingEnds_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab") << QByteArray("ab");
        QTest::newRow("chunks and trailer lines")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n0\r\n"
                          "X-One: 1\r\nX-Two: 2\r\n\r\n")
            << QByteArray("ab");
        // Nothing but the status tells the reader to stop at the blank line. Reading on until the
        // close would swallow the second reply.
        QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray();
        QTest::newRow("interim reply first")
            << QByteArray("HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na")
            << QByteArray("a");
    }

    // Uses a socket pair in place of the fake, so that both replies are waiting before the first
    // read. Reading too far would damage the second reply, and stopping too early would leave a
    // trailer line where its status line should be.
    void replyEndsWhereItsFramingEnds()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, body);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const UniqueFd ours(pair[0]);
        const UniqueFd theirs(pair[1]);
        const QByteArray both = first + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
        // Sending from the same thread works because these few bytes fit in the socket's buffer; a
        // very large reply would block here with nobody reading.
        QCOMPARE(::send(theirs.get(), both.constData(), size_t(both.size()), MSG_NOSIGNAL), ssize_t(both.size()));
        // One reader serves both calls, so bytes it may have taken from the socket beyond the
        // first reply are still there for the second.
        SocketReader reader(ours.get(), 5000, 1 << 20);
        // Starts as true so that the check below proves the function cleared it.
        bool connectionEnds = true;
        const ControllerReply reply = readControllerReply(reader, 1 << 20, connectionEnds);
        QVERIFY2(reply.outcome == Outcome::Ok, qPrintable(reply.error));
        QCOMPARE(reply.body, body);
        QVERIFY(!connectionEnds);
        const ControllerReply next = readControllerReply(reader, 1 << 20, connectionEnds);
        QVERIFY2(next.outcome == Outcome::Ok, qPrintable(next.error));
        QCOMPARE(next.body, QByteArray("next"));
    }

    // Announces a chunk of 200 MiB, written as c800000, and sends none of it. The size error, in
    // place of a timeout, shows that the limit is applied to the size line before any data
    // arrives.
    void oversizedChunkedBodyFails()
    {
        FakeController fake;
        fake.answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        QByteArray::number(200 * 1024 * 1024, 16) + "\r\n",
                    FakeController::End::Silent);
        ControllerClient client(quickLimits());
        const ControllerReply reply = client.fetchUrlText(url(fake.port()));
        QVERIFY(reply.outcome != Outcome::Ok);
        QCOMPARE(reply.error, QStringLiteral("The controller's reply is larger than 64 MiB."));
    }

    // Counts connections to show when a kept one is used again: host and port both have to match.
    // The client holds one connection at a time, so going elsewhere gives up the previous one.
    void connectionReuse()
    {
        FakeController fake;
        for (int i = 0; i < 7; ++i)
            fake.answer(kOk);
        ControllerClient client;
        QCOMPARE(client.fetchUrlText(url(fake.port())).outcome, Outcome::Ok);
        QCOMPARE(client.fetchUrlText(url(fake.port())).outcome, Outcome::Ok);
        // Both requests named the same address and port and shared one connection.
        QCOMPARE(fake.connectionCount(), 1);
        // Another host name means another connection; letter case does not count.
        QCOMPARE(client.fetchUrlText(QStringLiteral("http://LOCALHOST:%1/?GTA_V").arg(fake.port())).outcome,
                 Outcome::Ok);
        QCOMPARE(client.fetchUrlText(QStringLiteral("http://localhost:%1/?GTA_V").arg(fake.port())).outcome,
                 Outcome::Ok);
        // "LOCALHOST" opened the second connection and "localhost" used it again. The name is
        // compared as typed apart from letter case, so it does not match 127.0.0.1.
        QCOMPARE(fake.connectionCount(), 2);

        FakeController other;
        other.answer(kOk);
        QCOMPARE(client.fetchUrlText(url(other.port())).outcome, Outcome::Ok);
        QCOMPARE(client.fetchUrlText(url(fake.port())).outcome, Outcome::Ok);
        // The request to the other port replaced the connection to this fake, so coming back
        // needed a third one.
        QCOMPARE(fake.connectionCount(), 3);
        QCOMPARE(other.connectionCount(), 1);
    }

    // In each row the body is complete and the fake leaves the connection open, so it is the
    // client that has to decide to close it: because of the header, the protocol version or the
    // failed status.
    void connectionClosedAfter_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("Connection: close")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection:  Close \r\nContent-Length: 1\r\n\r\nx");
        QTest::newRow("HTTP/1.0 reply") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
        QTest::newRow("failure") << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 1\r\n\r\nx");
    }

    void connectionClosedAfter()
    {
        QFETCH(QByteArray, first);
        FakeController fake;
        fake.answer(first);
        fake.answer(kOk);
        ControllerClient client;
        // The result is not compared because it differs between rows; only the state of the
        // connection afterwards matters.
        client.fetchUrlText(url(fake.port()));
        QVERIFY(!client.hasOpenConnection());
        QCOMPARE(client.fetchUrlText(url(fake.port())).outcome, Outcome::Ok);
        QCOMPARE(fake.connectionCount(), 2);
    }

    // The error texts have to match exactly, number and line break included. The port rows quote
    // the port as typed, so it is checked before it could be cut to 16 bits, where 65536 would
    // become 0.
    void addressFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty address") << "http://:80/?GTA_V"
                                       << "Socket Error # 11001\r\nHost not found.";
        QTest::newRow("port 0") << "http://127.0.0.1:0/?GTA_V"
                                << "Socket Error # 10049\r\nPort 0 is not a port number from 1 to 65535.";
        QTest::newRow("port 65536") << "http://127.0.0.1:65536/?GTA_V"
                                    << "Socket Error # 10049\r\nPort 65536 is not a port number from 1 to 65535.";
        QTest::newRow("negative port") << "http://127.0.0.1:-5/?GTA_V"
                                       << "Socket Error # 10049\r\nPort -5 is not a port number from 1 to 65535.";
        // The .invalid domain is reserved and has no hosts. This client is given no lookup of its
        // own, so the row goes through its default one.
        QTest::newRow("unknown name") << "http://no-such-host.invalid:80/?GTA_V"
                                      << "Socket Error # 11001\r\nHost not found.";
    }

    void addressFailures()
    {
        // This local variable hides the helper url() inside the function.
        QFETCH(QString, url);
        QFETCH(QString, error);
        ControllerClient client(quickLimits());
        const ControllerReply reply = client.fetchUrlText(url);
        QVERIFY(reply.outcome != Outcome::Ok);
        QCOMPARE(reply.error, error);
    }

    // The four numbers of an address are read as decimal numbers; an address in any other
    // form, or a host the client cannot look up as typed, fails, and nothing goes anywhere.
    void dottedAddresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("reachesController");
        QTest::addColumn<QString>("error");
        const QString refused = QStringLiteral("Socket Error # 10061\r\nConnection refused.");
        QTest::newRow("plain") << "127.0.0.1" << true << "";
        QTest::newRow("leading zeros") << "127.000.000.001" << true << "";
        QTest::newRow("leading zeros, another address") << "127.000.000.002" << false << refused;
        QTest::newRow("leading zero is not octal") << "127.0.0.010" << false << refused;
        QTest::newRow("more leading zeros") << "127.0.0.0001" << true << "";
        const QString notFound = QStringLiteral("Socket Error # 11001\r\nHost not found.");
        QTest::newRow("three numbers") << "127.0.1" << false << notFound;
        QTest::newRow("two numbers") << "127.1" << false << notFound;
        QTest::newRow("hexadecimal number") << "0x7f.0.0.1" << false << notFound;
        QTest::newRow("one number") << "2130706433" << false << notFound;
        QTest::newRow("number above 255") << "127.0.0.256" << false << notFound;
        // Cut at the NUL, the name would be "localhost" and would reach the fake. The string is
        // joined from pieces because a plain C string would lose everything after the NUL.
        QTest::newRow("NUL inside the name") << QStringLiteral("localhost") + QChar(0) + QStringLiteral("x") << false
                                             << "Socket Error # 11001\r\nHost not found.";
    }

    void dottedAddresses()
    {
        QFETCH(QString, host);
        QFETCH(bool, reachesController);
        QFETCH(QString, error);
        FakeController fake; // listens on 127.0.0.1 only
        // Announces the close and also closes, so each request needs a connection of its own and
        // the connection count equals the number of requests that arrived.
        const QByteArray closing = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 7\r\n\r\nA;B;C;D";
        fake.answer(closing, FakeController::End::Close);
        fake.answer(closing, FakeController::End::Close);
        ControllerClient client(quickLimits());
        const ControllerReply reply =
            client.fetchUrlText(QStringLiteral("http://%1:%2/?GTA_V").arg(host).arg(fake.port()));
        QCOMPARE(reply.outcome == Outcome::Ok, reachesController);
        // Compared on success as well, where the error has to be empty.
        QCOMPARE(reply.error, error);
        // A request of our own comes after any connection of the first, so the count is final.
        QCOMPARE(client.fetchUrlText(url(fake.port())).outcome, Outcome::Ok);
        // The follow-up request accounts for one; a second means that the row's own request got
        // through.
        QCOMPARE(fake.connectionCount(), reachesController ? 2 : 1);
        QCOMPARE(fake.requests().size(), reachesController ? 2 : 1);
    }

    // A kept connection that the controller has ended since (closed or reset after its
    // reply without saying so, or dropped while idle) is replaced, and the request goes out
    // unchanged over a new one.
    void keptConnectionEndedByTheController_data()
    {
        QTest::addColumn<int>("end");
        QTest::newRow("closed after the reply") << int(FakeController::End::Close);
        QTest::newRow("reset after the reply") << int(FakeController::End::Reset);
        // Here the connection stays open after the reply and ends only when the fake is destroyed.
        QTest::newRow("dropped while idle") << int(FakeController::End::KeepOpen);
    }

    void keptConnectionEndedByTheController()
    {
        QFETCH(int, end);
        // Held by pointer so that the test can destroy the controller midway and create another.
        auto fake = std::make_unique<FakeController>();
        const quint16 port = fake->port();
        fake->answer(kOk, FakeController::End(end));
        ControllerClient client(quickLimits());
        QCOMPARE(client.fetchUrlText(url(port)).outcome, Outcome::Ok);
        // The client still counts the connection as open even in the rows where the fake has ended
        // it, since the reply did not announce that. This is the state in which the next request
        // starts.
        QVERIFY(client.hasOpenConnection()); // HTTP/1.1 without "Connection: close"
        const QByteArray firstRequest = fake->requests().value(0);

        // Stopping the controller has ended its connection for certain by the time it is
        // gone; it comes back on the same port.
        fake.reset();
        // The port has to be the same: with another one the client would open a new connection
        // anyway, and the replacement would not be tested.
        fake = std::make_unique<FakeController>(port);
        QVERIFY(fake->listening());
        fake->answer(kOk);
        const ControllerReply reply = client.fetchUrlText(url(port));
        QVERIFY2(reply.outcome == Outcome::Ok, qPrintable(reply.error));
        QCOMPARE(reply.body, QByteArray("A;B;C;D"));
        QCOMPARE(fake->connectionCount(), 1);
        // Exactly one request with the same bytes as the first, so the replaced connection caused
        // neither a duplicate nor a changed header.
        QCOMPARE(fake->requests(), QByteArrayList{firstRequest});
    }

    // Takes a free port from a fake and lets the fake go out of scope, which leaves a valid port
    // with nobody listening on it.
    void refusedConnection()
    {
        quint16 port;
        {
            FakeController gone;
            port = gone.port();
        }
        ControllerClient client(quickLimits());
        const ControllerReply reply = client.fetchUrlText(url(port));
        QCOMPARE(reply.error, QStringLiteral("Socket Error # 10061\r\nConnection refused."));
    }

    // Cancels from the test's thread while another thread waits for a reply that never completes.
    // The client has its default limits, so a cancel that did nothing would show up as a long wait
    // and a timeout failure.
    void cancelEndsAWaitingRequest()
    {
        FakeController fake;
        fake.answer("HTTP/1.1 200 OK\r\n", FakeController::End::Silent);
        ControllerClient client; // the real 30 s read limit
        CancelSignal cancel;
        ControllerReply reply;
        // Declared after the client, the signal and the reply, because its thread uses all three
        // and they have to outlive it.
        TestThreads worker([&cancel] { cancel.cancel(); });
        worker.start([&] { reply = client.fetchUrlText(url(fake.port()), &cancel); });
        // The request is waiting for the rest of the reply once the controller has it.
        QTRY_COMPARE_WITH_TIMEOUT(fake.requests().size(), 1, 30000);
        cancel.cancel();
        // The reply is written by the other thread, so it may be read only after this join.
        worker.join();
        QCOMPARE(reply.outcome, Outcome::Cancelled);
        QVERIFY(!client.hasOpenConnection());
    }

    // A cancel that comes before the request starts, or while the name lookup (which cannot
    // be interrupted) runs, ends the request before it connects.
    void cancelledRequestSendsNothing_data()
    {
        QTest::addColumn<bool>("beforeStart");
        QTest::newRow("before the request starts") << true;
        QTest::newRow("during the name lookup") << false;
    }

    void cancelledRequestSendsNothing()
    {
        QFETCH(bool, beforeStart);
        FakeController fake;
        fake.answer(kOk);
        HeldLookup lookup;
        ControllerClient client(quickLimits(), lookup.function());
        CancelSignal cancel;
        ControllerReply reply;
        if (beforeStart) {
            // Cancelled before the call is made. The lookup is released as well, because this
            // request runs on the test's own thread and nobody else could free it if it did ask
            // for the name.
            cancel.cancel();
            lookup.release();
            reply = client.fetchUrlText(namedUrl(fake.port()), &cancel);
        } else {
            // The closing brace of this branch ends the Worker, which releases the lookup and
            // joins. The cancel is therefore set while the lookup is still held, and the reply is
            // ready to read after the brace.
            Worker worker(lookup, [&] { reply = client.fetchUrlText(namedUrl(fake.port()), &cancel); });
            // Makes sure that the request is already inside the lookup; without it the cancel
            // could come before the start and repeat the other row.
            QVERIFY(lookup.waitForCallers(1));
            cancel.cancel();
        }
        QCOMPARE(reply.outcome, Outcome::Cancelled);
        QVERIFY(!client.hasOpenConnection());

        // A request of our own comes after any connection of the cancelled one.
        QCOMPARE(client.fetchUrlText(namedUrl(fake.port())).outcome, Outcome::Ok);
        // The single connection and request belong to the follow-up, so the cancelled one never
        // reached the controller.
        QCOMPARE(fake.connectionCount(), 1);
        QCOMPARE(fake.requests().size(), 1);
    }

    // A request that starts while a cancelled one still waits for its name lookup waits in
    // turn: the controller never sees both, and the cancel still ends the first.
    void oneRequestAtATime()
    {
        FakeController fake;
        fake.answer(kOk);
        fake.answer(kOk);
        HeldLookup lookup;
        ControllerClient client(quickLimits(), lookup.function());
        // Each request has its own signal, so cancelling the first must leave the second running.
        CancelSignal firstCancel;
        CancelSignal secondCancel;
        ControllerReply first;
        ControllerReply second;
        {
            Worker firstWorker(lookup, [&] { first = client.fetchUrlText(namedUrl(fake.port()), &firstCancel); });
            QVERIFY(lookup.waitForCallers(1));
            firstCancel.cancel();
            // Destroyed first, at the brace below: it releases the lookup and joins the second
            // request. That one can finish because the release also frees the first, which it
            // waits for.
            Worker secondWorker(lookup, [&] { second = client.fetchUrlText(namedUrl(fake.port()), &secondCancel); });
        }
        QCOMPARE(first.outcome, Outcome::Cancelled);
        QVERIFY2(second.outcome == Outcome::Ok, qPrintable(second.error));
        QCOMPARE(second.body, QByteArray("A;B;C;D"));
        QCOMPARE(client.fetchUrlText(namedUrl(fake.port())).outcome, Outcome::Ok);
        // The second request opened the connection and the follow-up used it again; the cancelled
        // first one added neither a connection nor a request.
        QCOMPARE(fake.connectionCount(), 1);
        QCOMPARE(fake.requests().size(), 2);
    }

    void urlPieces()
    {
        // Backslashes, a path with folders and a fragment: the target is path + document.
        FakeController fake;
        fake.answer(kOk);
        ControllerClient client;
        // After C++ unescaping the URL begins with http: and two backslashes. Backslashes are read
        // as slashes and "#frag" is dropped, which leaves /cfg/get?x as the target.
        QCOMPARE(client.fetchUrlText(QStringLiteral("http:\\\\127.0.0.1:%1\\cfg\\get?x#frag").arg(fake.port())).outcome,
                 Outcome::Ok);
        QVERIFY(fake.requests().first().startsWith("GET /cfg/get?x HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }

    // What the requests above do not show: the port a URL without a port number goes to
    // (such a request never reuses a kept connection), and the target when the URL has no
    // path or a "#" before its last "/".
    void urlTarget_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("portIsNumber");
        QTest::addColumn<QByteArray>("requestTarget");
        // Port 80 is filled in as the default, and portIsNumber stays false. The next row has the
        // same port but typed, and the flag is what tells the two apart.
        QTest::newRow("no port") << "http://10.0.0.5/?GTA_V"
                                 << "10.0.0.5" << 80 << false << QByteArray("/?GTA_V");
        QTest::newRow("port 80 typed") << "http://10.0.0.5:80/?GTA_V"
                                       << "10.0.0.5" << 80 << true << QByteArray("/?GTA_V");
        QTest::newRow("empty port") << "http://10.0.0.5:/x"
                                    << "10.0.0.5" << 80 << false << QByteArray("/x");
        // Text that is not a number does not make the URL fail: it counts as no port, just as an
        // empty one does.
        QTest::newRow("port no number") << "http://10.0.0.5:web/x"
                                        << "10.0.0.5" << 80 << false << QByteArray("/x");
        QTest::newRow("no path") << "http://ctl:8080"
                                 << "ctl" << 8080 << true << QByteArray("/");
        QTest::newRow("no scheme") << "ctl:81/a/b.htm"
                                   << "ctl" << 81 << true << QByteArray("/a/b.htm");
        // The fragment is cut only from the part after the last slash. "/a#b/" is kept whole as
        // the path, and "c#d" becomes "c".
        QTest::newRow("# only cut in the document") << "http://ctl/a#b/c#d"
                                                    << "ctl" << 80 << false << QByteArray("/a#b/c");
    }

    void urlTarget()
    {
        QFETCH(QString, url);
        const Result<ControllerTarget> target = parseControllerUrl(url);
        // A failed check leaves the function here, so the result is not dereferenced below when it
        // holds an error.
        QVERIFY2(target.ok(), qPrintable(target.error()));
        // QTEST compares with the column of that name in the current row. The types have to match
        // as well, so a field that changes type needs its addColumn changed too.
        QTEST(target->host, "host");
        QTEST(target->port, "port");
        QTEST(target->portIsNumber, "portIsNumber");
        QTEST(target->requestTarget, "requestTarget");
    }
};

QTEST_GUILESS_MAIN(TestControllerClient)
#include "tst_controller_client.moc"
