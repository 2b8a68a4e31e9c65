// The guards of a request, row by row: a head as the reader reads it, the first parameter, and
// what the guards answer when they are asked as the server asks them (on the head, then with the
// first parameter). An outcome reads "accepted", or where and how the request is refused:
// "head: 403 after the rest", "parameter: 411 at once", "head: closed after the rest" (nothing
// sent); "body asked, " in front when a client that waits for it is asked for its body.
#include "tests/support/http_expectations.h"
#include "web_configurator/request_guards.h"
#include "web_configurator/request_reader.h"

#include <QTest>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each row's request may have this many bytes past its head.
constexpr qint64 kRoomPastTheHead = 100;

// The first parameter is handed to the guards apart from the request line, so kRead and kStore
// hold just that piece. Nothing derives one from the other: a row has to pair its head with a
// fitting first parameter by hand.
const QByteArray kRead = "OFFgetcon=a";
const QByteArray kStore = "OFFsendcon=a";
// Default constructed, so isNull() holds, and checkRow turns that into a null pointer for "no
// parameter". An empty literal "" would not be null and would count as a first parameter that is
// present but empty.
const QByteArray kPage; // no parameters at all
const QByteArray kGetRead = "GET /?OFFgetcon=a HTTP/1.1\r\n";
const QByteArray kPost = "POST / HTTP/1.1\r\n";
// 17 lies below the 100 bytes of room, so this line by itself never trips the size limit. No body
// has to follow it, since the tests read only the head.
const QByteArray kLength17 = "Content-Length: 17\r\n";

// The head as the server reads it from a connection: `lines` and the blank line after them.
// False when the reader did not take it as a request.
bool readHead(const QByteArray& lines, HttpRequest& head, qint64& headBytes)
{
    // ends[0] is the server's side and ends[1] the client's.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // Each line brings its own CR LF, so one more makes the blank line that ends the head.
    const QByteArray bytes = lines + "\r\n";
    // The whole head is sent before this same thread starts to read, so it has to fit in the
    // socket's buffer; a partial send counts as a failure. MSG_NOSIGNAL turns a broken connection
    // into an error return instead of a SIGPIPE that would end the test program.
    bool ok = ::send(ends[1], bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    ::shutdown(ends[1], SHUT_WR);
    SocketReader reader(ends[0], 10000, 1 << 20);
    // After a failed send the reader is not asked at all, and ok stays false.
    ok = ok && readRequestHead(reader, head) == ReadOutcome::Request;
    // The count of bytes read for the head. It is set on failure too, so a caller has to look at
    // the result before using it; checkRow builds the size limit from it.
    headBytes = reader.consumed();
    ::close(ends[0]);
    ::close(ends[1]);
    return ok;
}

// Status 0 means that the connection is closed with nothing sent, hence the word in place of a
// number. A refusal of 403 with AfterTheRest gives "403 after the rest", one of 0 with the same
// timing "closed after the rest".
QByteArray described(const Refusal& refusal)
{
    return (refusal.status == 0 ? QByteArray("closed") : QByteArray::number(refusal.status)) +
           (refusal.when == Refusal::When::AtOnce ? " at once" : " after the rest");
}

// Has to run before the first row() of a data function, as QTest takes rows only for columns that
// exist. The order and types here must match what row() streams in.
void columns()
{
    QTest::addColumn<QByteArray>("head");  // request line and header lines, each with its CR LF
    QTest::addColumn<QByteArray>("first"); // the first parameter; null when there is none
    QTest::addColumn<int>("port");         // the server's listening port
    QTest::addColumn<QByteArray>("outcome");
}

// The outcome is wrapped in a QByteArray because QTest would store a plain C string as a QString,
// which does not fit the column. The port comes last so that just the rows about port 80 need to
// name it.
void row(const char* name, const QByteArray& head, const QByteArray& first, const char* outcome, int port = 8080)
{
    QTest::newRow(name) << head << first << port << QByteArray(outcome);
}

} // namespace

// Each *_data function fills the table and the slot of the same name runs once per row; apart from
// responses, those slots do nothing but call checkRow. checkRow stands above "private slots", or
// QTest would run it as a test of its own.
class TestRequestGuards : public QObject {
    Q_OBJECT

    // The row's request through the guards as the server asks them.
    void checkRow()
    {
        // A failed check returns from checkRow alone and not from the slot that called it, so a
        // slot must not do more work after the call.
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, first);
        QFETCH(int, port);
        QFETCH(QByteArray, outcome);
        HttpRequest request;
        qint64 headBytes = 0;
        QVERIFY(readHead(head, request, headBytes));
        // The limit counts from the start of the request, so the head's own size goes into it.
        // With a head of 60 bytes it is 160: a Content-Length of 100 just fits and 101 does not,
        // however long the row's other lines are.
        const GuardFacts facts{quint16(port), headBytes, headBytes + kRoomPastTheHead, true};
        // Points at the local `first`, which lives until the end of checkRow.
        const FirstParameter withFirst = FirstParameter::of(first.isNull() ? nullptr : &first);

        // The first question comes before any parameter is known. A guard whose verdict depends on
        // the command has to hold back here, which is why such refusals show up as "parameter:"
        // and not as "head:".
        const GuardAnswer onHead = guardRequest(request, FirstParameter::notRead(), facts);
        // Asked even when the head was refused already, so that the two answers can be compared
        // below.
        const GuardAnswer afterwards = guardRequest(request, withFirst, facts);
        QVERIFY(!afterwards.asksForBody); // the body is asked for before it is read, or never
        QByteArray seen;
        if (onHead.refusal) {
            // A client must not be told to send a body to a request that is being turned down.
            QVERIFY(!onHead.asksForBody);
            // Asked again with the parameter, the head's guards answer as they did.
            QVERIFY(afterwards.refusal == onHead.refusal);
            seen = "head: " + described(*onHead.refusal);
        } else {
            // The request for the body is recorded from the first answer and the verdict from the
            // second, so "body asked, " could precede a refusal as well as "accepted"; the rows
            // show that it does not.
            seen = onHead.asksForBody ? "body asked, " : "";
            seen += afterwards.refusal ? "parameter: " + described(*afterwards.refusal) : QByteArray("accepted");
        }
        QCOMPARE(seen, outcome);
    }

private slots:
    void hosts_data()
    {
        columns();
        // The value goes in unchanged, trailing blanks included. Every head made here is a read by
        // GET, so only the Host differs between the rows.
        const auto host = [](const QByteArray& value) { return kGetRead + "Host: " + value + "\r\n"; };
        // A missing Host passes, while a Host line with nothing in it, further down, is refused.
        row("no Host", kGetRead, kRead, "accepted");
        row("localhost", host("localhost"), kRead, "accepted");
        row("localhost with the port", host("localhost:8080"), kRead, "accepted");
        // The port in Host is checked for its form only and not against the listening port 8080.
        // Origin is stricter, see origins_data.
        row("localhost with another port", host("localhost:1"), kRead, "accepted");
        // One trailing dot marks a fully qualified name and still means localhost; "localhost.."
        // below is not taken.
        row("trailing dot", host("localhost."), kRead, "accepted");
        row("trailing dot and a port", host("localhost.:8080"), kRead, "accepted");
        row("upper case", host("LOCALHOST"), kRead, "accepted");
        row("mixed case and a trailing dot", host("LocalHost."), kRead, "accepted");
        row("127.0.0.1", host("127.0.0.1"), kRead, "accepted");
        row("127.0.0.1 with port 80", host("127.0.0.1:80"), kRead, "accepted");
        row("IPv6 loopback", host("[::1]"), kRead, "accepted");
        row("IPv6 loopback with a port", host("[::1]:8080"), kRead, "accepted");
        row("blanks after the name", host("localhost  "), kRead, "accepted");
        row("a store from a local Host", host("localhost"), kStore, "accepted");

        row("foreign name", host("evil.example"), kRead, "head: 403 after the rest");
        row("foreign name with the port", host("evil.example:8080"), kRead, "head: 403 after the rest");
        // The name has to match as a whole: a test for how it begins would let this one and the
        // next through.
        row("loopback address as a subdomain", host("127.0.0.1.evil.example"), kRead, "head: 403 after the rest");
        row("localhost as a subdomain", host("localhost.evil.example"), kRead, "head: 403 after the rest");
        row("two trailing dots", host("localhost.."), kRead, "head: 403 after the rest");
        // This and 127.1 are spellings that many address parsers take for 127.0.0.1. The guard
        // compares the text and does not resolve it, so they count as foreign.
        row("hex loopback", host("0x7f000001"), kRead, "head: 403 after the rest");
        row("short loopback", host("127.1"), kRead, "head: 403 after the rest");
        row("another IPv6 address", host("[::2]"), kRead, "head: 403 after the rest");
        row("mapped IPv6 loopback", host("[::ffff:127.0.0.1]"), kRead, "head: 403 after the rest");
        // Without brackets the colons of the address cannot be told from the one before a port.
        row("IPv6 loopback without brackets", host("::1"), kRead, "head: 403 after the rest");
        // Digits alone make a port. A lenient number parser would stop at the "x" here, or accept
        // the sign in the next row.
        row("port with letters", host("localhost:80x"), kRead, "head: 403 after the rest");
        row("port with a sign", host("localhost:+80"), kRead, "head: 403 after the rest");
        row("user before the name", host("user@localhost"), kRead, "head: 403 after the rest");
        // Written out because host() would leave a blank after the colon.
        row("empty Host", kGetRead + "Host:\r\n", kRead, "head: 403 after the rest");
        // A line that starts with a blank continues the one before it. The two halves must not add
        // up to "localhost".
        row("Host continued on a second line", kGetRead + "Host: local\r\n host\r\n", kRead,
            "head: 403 after the rest");
        // The page too: a rebound name gets nothing of this server.
        row("foreign name asking for the page", "GET / HTTP/1.1\r\nHost: evil.example\r\n", kPage,
            "head: 403 after the rest");
    }
    void hosts() { checkRow(); }

    void origins_data()
    {
        columns();
        // The request line made here always asks for OFFgetcon=a. The guards go by the first
        // parameter they are given and not by the target, so the rows below that pass another one
        // are judged by that.
        const auto origin = [](const QByteArray& value) { return kGetRead + "Origin: " + value + "\r\n"; };
        row("own origin", origin("http://localhost:8080"), kRead, "accepted");
        row("own origin by address", origin("http://127.0.0.1:8080"), kRead, "accepted");
        row("own origin by IPv6 address", origin("http://[::1]:8080"), kRead, "accepted");
        row("own origin with a trailing dot", origin("http://localhost.:8080"), kRead, "accepted");
        row("own origin in upper case", origin("HTTP://LOCALHOST:8080"), kRead, "accepted");
        // Browsers leave the port out of an Origin when it is the default of the scheme, so a
        // server on port 80 has to recognise itself without one.
        row("port 80 left out", origin("http://localhost"), kRead, "accepted", 80);

        row("another port", origin("http://localhost:8081"), kRead, "parameter: 403 after the rest");
        // No port means 80 for http, which is another origin than port 8080.
        row("the port left out", origin("http://localhost"), kRead, "parameter: 403 after the rest");
        // The counterpart of "port 80 left out": a browser does not write the default port, so
        // this form is not the own origin.
        row("port 80 stated", origin("http://localhost:80"), kRead, "parameter: 403 after the rest", 80);
        row("another port than 80", origin("http://localhost:8080"), kRead, "parameter: 403 after the rest", 80);
        row("https", origin("https://localhost:8080"), kRead, "parameter: 403 after the rest");
        // Browsers send the word null for a page without an origin they can name, such as a
        // sandboxed frame.
        row("null", origin("null"), kRead, "parameter: 403 after the rest");
        // An empty Origin is not the same as none: without the line a read is accepted, with it
        // the value has to match.
        row("empty", kGetRead + "Origin:\r\n", kRead, "parameter: 403 after the rest");
        row("foreign", origin("http://evil.example"), kRead, "parameter: 403 after the rest");
        row("foreign with the own port", origin("http://evil.example:8080"), kRead, "parameter: 403 after the rest");
        // An Origin is scheme, host and port, so even a single slash after it breaks the match.
        row("own origin and a path", origin("http://localhost:8080/"), kRead, "parameter: 403 after the rest");

        // Only commands are kept from other sites; the page and what is no command are not.
        const QByteArray foreign = origin("http://evil.example");
        row("foreign, a store", foreign, kStore, "parameter: 403 after the rest");
        row("foreign, the history", foreign, "OFFhistory=a", "parameter: 403 after the rest");
        row("foreign, a backup", foreign, "OFFgetbackup=a", "parameter: 403 after the rest");
        row("foreign, the page", foreign, kPage, "accepted");
        row("foreign, no command", foreign, "hello", "accepted");
        // Command names are case-sensitive; in lower case this is no command, so there is nothing
        // to keep from the other site.
        row("foreign, a command in the wrong case", foreign, "offgetcon=a", "accepted");
    }
    void origins() { checkRow(); }

    void fetchSites_data()
    {
        columns();
        const auto site = [](const QByteArray& value) { return kGetRead + "Sec-Fetch-Site: " + value + "\r\n"; };
        row("same-origin", site("same-origin"), kRead, "accepted");
        // Browsers send "none" when the user opened the address directly, for example by typing
        // it.
        row("none", site("none"), kRead, "accepted");
        row("cross-site", site("cross-site"), kRead, "parameter: 403 after the rest");
        // Same-site does not mean same origin: the port is left out of that comparison, so a page
        // from another port of localhost is same-site and still refused.
        row("same-site", site("same-site"), kRead, "parameter: 403 after the rest");
        row("cross-site in another case", site("Cross-Site"), kRead, "parameter: 403 after the rest");
        row("cross-site with blanks after it", site("cross-site  "), kRead, "parameter: 403 after the rest");
        row("cross-site, a store", site("cross-site"), kStore, "parameter: 403 after the rest");
        row("cross-site, the page", site("cross-site"), kPage, "accepted");
        // The two headers are checked independently and both have to pass. This row and the next
        // each have one good and one bad header, so neither can make up for the other.
        row("same-origin with a foreign Origin", site("same-origin") + "Origin: http://evil.example\r\n", kRead,
            "parameter: 403 after the rest");
        row("cross-site with the own Origin", site("cross-site") + "Origin: http://localhost:8080\r\n", kRead,
            "parameter: 403 after the rest");
    }
    void fetchSites() { checkRow(); }

    void lengths_data()
    {
        columns();
        const auto length = [](const QByteArray& value) { return kPost + "Content-Length: " + value + "\r\n"; };
        // A POST that states no length does not say where its body ends, so the refusal does not
        // wait for the rest. Only the store needs the length, hence "parameter:"; the read and the
        // page in the next rows pass without one.
        row("none, a store", kPost, kStore, "parameter: 411 at once");
        row("none, a read", kPost, kRead, "accepted");
        row("none, the page", kPost, kPage, "accepted");
        row("none, a store by GET", "GET /?OFFsendcon=a&t HTTP/1.1\r\n", kStore, "accepted");
        // 0 is a stated length; it must not be mistaken for a missing one.
        row("0, a store in the query", "POST /?OFFsendcon=a&t HTTP/1.1\r\nContent-Length: 0\r\n", kStore, "accepted");
        row("stated", length("17"), kStore, "accepted");
        row("stated twice alike", kPost + kLength17 + kLength17, kStore, "accepted");
        // Repeated lengths are compared as numbers and not as text: $11 is hexadecimal, 1 * 16 + 1
        // = 17, and agrees with the other line.
        row("stated twice, once in hexadecimal", kPost + kLength17 + "Content-Length: $11\r\n", kStore, "accepted");
        row("stated twice, differing", kPost + kLength17 + "Content-Length: 40\r\n", kStore, "head: 400 at once");
        // A list in one line is treated like several lines, so 17 and 40 contradict each other
        // here too.
        row("listed twice in one line, differing", length("17, 40"), kStore, "head: 400 at once");
        // Contradicting lengths are refused from the head alone, whatever the command is.
        row("differing, a read", kGetRead + "Content-Length: 1\r\nContent-Length: 2\r\n", kRead, "head: 400 at once");
        row("in hexadecimal", length("$11"), kStore, "accepted");
        // A value that is no usable length counts as not stated: the store is refused with 411,
        // and the read in the next row does not care.
        row("negative, a store", length("-1"), kStore, "parameter: 411 at once");
        row("negative, a read", length("-1"), kRead, "accepted");
        row("no number", length("17x"), kStore, "parameter: 411 at once");
        row("empty", kPost + "Content-Length:\r\n", kStore, "parameter: 411 at once");
        // 99999999999 does not fit in a 32-bit int, whose largest value is 2147483647. It is
        // therefore no usable length and gives 411, not the 413 of a length that is merely too
        // large.
        row("beyond a whole number", length("99999999999"), kStore, "parameter: 411 at once");
        // Head plus 100 is exactly the limit, and the limit itself is still allowed.
        row("at the limit", length("100"), kStore, "accepted");
        row("one past the limit", length("101"), kStore, "head: 413 at once");
        // 0x65 is 6 * 16 + 5 = 101, one past the limit. The 0x form is understood as well as the $
        // form.
        row("one past the limit in hexadecimal", length("0x65"), kStore, "head: 413 at once");
        // The head's size added to this number goes beyond 32 bits, so the sum has to be made in
        // 64. In 32 bits it could turn negative and slip under the limit.
        row("the largest whole number", length("2147483647"), kStore, "head: 413 at once");
        row("past the limit, a read", kGetRead + "Content-Length: 101\r\n", kRead, "head: 413 at once");
        row("past the limit, the page", "GET / HTTP/1.1\r\nContent-Length: 101\r\n", kPage, "head: 413 at once");
    }
    void lengths() { checkRow(); }

    void transferCodings_data()
    {
        columns();
        // Any Transfer-Encoding line is refused from the head, whatever coding it names, whether
        // or not a length stands beside it, and for reads and the page as well as for stores.
        row("chunked store", kPost + "Transfer-Encoding: chunked\r\n", kStore, "head: 411 at once");
        row("chunked with a length", kPost + kLength17 + "Transfer-Encoding: chunked\r\n", kStore, "head: 411 at once");
        row("codings listed, a read", kGetRead + "transfer-encoding: gzip, chunked\r\n", kRead, "head: 411 at once");
        row("identity", kPost + kLength17 + "Transfer-Encoding: identity\r\n", kStore, "head: 411 at once");
        row("chunked, the page", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", kPage, "head: 411 at once");
    }
    void transferCodings() { checkRow(); }

    // A HEAD changes nothing; two Host lines name no one host.
    void framing_data()
    {
        columns();
        row("HEAD of a read", "HEAD /?OFFgetcon=a HTTP/1.1\r\n", kRead, "accepted");
        row("HEAD of the page", "HEAD / HTTP/1.1\r\n", kPage, "accepted");
        // Refused only once the parameter is known, since a HEAD is fine for everything but a
        // store. The history in the next row passes.
        row("HEAD of a store", "HEAD /?OFFsendcon=a&t HTTP/1.1\r\n", kStore, "parameter: 405 after the rest");
        row("HEAD of a history", "HEAD /?OFFhistory=a HTTP/1.1\r\n", "OFFhistory=a", "accepted");
        row("two Host lines", kGetRead + "Host: localhost\r\nHost: evil.example\r\n", kRead,
            "head: 400 after the rest");
        // Even equal Host lines are refused, unlike equal Content-Length lines. The second is
        // spelled "host", so header names have to be counted without regard to case.
        row("two Host lines alike", kGetRead + "Host: localhost\r\nhost: localhost\r\n", kRead,
            "head: 400 after the rest");
        row("one Host line", kGetRead + "Host: localhost\r\n", kRead, "accepted");
    }
    void framing() { checkRow(); }

    void authorizations_data()
    {
        columns();
        // The guard looks at the scheme alone: "Basic" without credentials is accepted below, so
        // "accepted" says nothing about a user or a password.
        const auto scheme = [](const QByteArray& value) { return kGetRead + "Authorization: " + value + "\r\n"; };
        row("Basic", scheme("Basic YTpi"), kRead, "accepted");
        row("basic in lower case", scheme("basic YTpi"), kRead, "accepted");
        row("Basic alone", scheme("Basic"), kRead, "accepted");
        // Any other scheme gets no answer at all; described() prints that as "closed".
        row("Bearer", scheme("Bearer abc"), kRead, "head: closed after the rest");
        row("Digest alone", scheme("Digest"), kRead, "head: closed after the rest");
        row("Negotiate", scheme("Negotiate x"), kRead, "head: closed after the rest");
        // The scheme is compared as a whole word, not as a prefix.
        row("a longer name than Basic", scheme("Basicx YTpi"), kRead, "head: closed after the rest");
        row("Bearer, the page", "GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n", kPage,
            "head: closed after the rest");
    }
    void authorizations() { checkRow(); }

    void askingForTheBody_data()
    {
        columns();
        // A client that sends this line holds its body back until it is asked for it. The asking
        // has to be decided from the head, as the parameter of such a POST is in the body.
        const QByteArray expects = kPost + kLength17 + "Expect: 100-continue\r\n";
        row("waits to be asked", expects, kStore, "body asked, accepted");
        row("expectation in another case", kPost + kLength17 + "Expect: 100-Continue\r\n", kStore,
            "body asked, accepted");
        row("own origin", expects + "Origin: http://127.0.0.1:8080\r\n", kStore, "body asked, accepted");
        row("same-origin fetch", expects + "Sec-Fetch-Site: same-origin\r\n", kStore, "body asked, accepted");
        row("local Host", expects + "Host: localhost\r\n", kStore, "body asked, accepted");
        row("Basic authorization", expects + "Authorization: Basic YTpi\r\n", kStore, "body asked, accepted");
        // The interim answer that asks for a body came with HTTP/1.1, so an HTTP/1.0 client is not
        // sent one.
        row("HTTP/1.0", "POST / HTTP/1.0\r\nContent-Length: 17\r\nExpect: 100-continue\r\n", kStore, "accepted");
        // With length 0 there is no body to ask for; the store comes from the query.
        row("length 0", "POST /?OFFsendcon=a&t HTTP/1.1\r\nContent-Length: 0\r\nExpect: 100-continue\r\n", kStore,
            "accepted");
        row("no length", kPost + "Expect: 100-continue\r\n", kRead, "accepted");
        row("another expectation", kPost + kLength17 + "Expect: something\r\n", kStore, "accepted");
        row("foreign origin, a store", expects + "Origin: http://evil.example\r\n", kStore,
            "parameter: 403 after the rest");
        // Whether a head from another site is refused depends on its parameter: it is not asked.
        row("foreign origin, the page", expects + "Origin: http://evil.example\r\n", kPage, "accepted");
        // Not asked for its body for the same reason as a foreign Origin, and refused once the
        // parameter proves to be a command.
        row("cross-site fetch", expects + "Sec-Fetch-Site: cross-site\r\n", kStore, "parameter: 403 after the rest");
        row("foreign Host", expects + "Host: evil.example\r\n", kStore, "head: 403 after the rest");
        row("Negotiate authorization", expects + "Authorization: Negotiate x\r\n", kStore,
            "head: closed after the rest");
    }
    void askingForTheBody() { checkRow(); }

    // Where a request breaks several rules, the first guard of the order answers.
    void order_data()
    {
        columns();
        // Together with the next rows this fixes the order: the size limit before the transfer
        // coding, the coding before Host, the authorization scheme before Host. No row breaks both
        // the coding and the scheme rule, so their order is left open.
        row("past the limit and chunked", kPost + "Content-Length: 101\r\nTransfer-Encoding: chunked\r\n", kStore,
            "head: 413 at once");
        row("chunked and a foreign Host", kPost + "Transfer-Encoding: chunked\r\nHost: evil.example\r\n", kStore,
            "head: 411 at once");
        row("Bearer and a foreign Host", kGetRead + "Authorization: Bearer x\r\nHost: evil.example\r\n", kRead,
            "head: closed after the rest");
        row("foreign Host and a foreign origin", kGetRead + "Host: evil.example\r\nOrigin: http://evil.example\r\n",
            kRead, "head: 403 after the rest");
        // Both guards need the parameter here, and the missing length is looked at before the
        // origin.
        row("a store without a length from another site", kPost + "Origin: http://evil.example\r\n", kStore,
            "parameter: 411 at once");
    }
    void order() { checkRow(); }

    void responses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray& head = Expected::noCacheAndServer;
        QTest::newRow("403") << 403 << Expected::forbidden;
        // Content-Length counts the body alone: "411 Length Required" has 3 + 1 + 6 + 1 + 8 = 19
        // characters.
        QTest::newRow("411") << 411
                             << "HTTP/1.1 411 Length Required\r\n" + head +
                                    "Content-Type: text/html\r\nContent-Length: 19\r\n\r\n411 Length Required";
        QTest::newRow("413") << 413
                             << "HTTP/1.1 413 Payload Too Large\r\n" + head +
                                    "Content-Type: text/html\r\nContent-Length: 21\r\n\r\n413 Payload Too Large";
        // Status 0 gives no bytes whatever, not even a status line.
        QTest::newRow("closed unanswered") << 0 << QByteArray();
    }

    void responses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, bytes);
        // The same bytes are expected for both timings: `when` says when to answer, not what. The
        // extra parentheses keep the macro from splitting its arguments at the comma inside the
        // braces.
        QCOMPARE((Refusal{status, Refusal::When::AfterTheRest}.response()), bytes);
        QCOMPARE((Refusal{status, Refusal::When::AtOnce}.response()), bytes);
    }
};

QTEST_GUILESS_MAIN(TestRequestGuards)
#include "tst_request_guards.moc"
