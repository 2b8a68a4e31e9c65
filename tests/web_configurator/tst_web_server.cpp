#include "config_store/text_file.h"
#include "tests/support/http_expectations.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/test_threads.h"
#include "web_configurator/peer_owner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {
// Shared header lines spliced into the expected answers below. Answers are compared byte for byte,
// so a change in header order, spelling or line breaks fails many rows at once.
const QByteArray& kHead = Expected::noCacheAndServer;
const QByteArray& kBadRequest = Expected::badRequest;
const QByteArray& kForbidden = Expected::forbidden;
// The stated length is that of the body alone: "413 Payload Too Large" has 21 bytes and no line
// break after it.
const QByteArray kTooLarge = "HTTP/1.1 413 Payload Too Large\r\n" + kHead +
                             "Content-Type: text/html\r\nContent-Length: 21\r\n\r\n413 Payload Too Large";
const QByteArray& kStored = Expected::stored;
const QByteArray kLengthRequired = "HTTP/1.1 411 Length Required\r\n" + kHead +
                                   "Content-Type: text/html\r\nContent-Length: 19\r\n\r\n411 Length Required";
// The fixture's a.txt holds the two bytes {} without a line break, and a read appends CR LF, which
// gives the Content-Length of 4. The file itself keeps its two bytes, so rows that expect this
// answer still expect {} on disk.
const QByteArray kConfig =
    "HTTP/1.1 200 OK\r\n" + kHead + "Content-Type: application/json\r\nContent-Length: 4\r\n\r\n{}\r\n";
// The 57 bytes are 5 for the page file's line, 10 for the opening script line, 31 for the variable
// line and 11 for the closing line, each with its CR LF. The script block is appended by the
// server behind the file's text.
const QByteArray kPage = "HTTP/1.1 200 OK\r\n" + kHead +
                         "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 57\r\n\r\n"
                         "<p>\r\n<script>\r\nvar OFFLINE_CONFIG_NAME = \"\";\r\n</script>\r\n";

// Header lines of exactly `total` bytes, line breaks included.
QByteArray headerLines(qsizetype total)
{
    // A line is exactly 1000 bytes: 3 for the name, 995 of filling and 2 for the line break.
    const QByteArray line = "X: " + QByteArray(995, 'h') + "\r\n";
    // One line fewer than would fit leaves a rest of 1000 to 1999 bytes for the closing line, so
    // its filling cannot get a negative length. For a total of 1048559 that is 1047 lines, or
    // 1047000 bytes, and a rest of 1559.
    QByteArray out = line.repeated(total / line.size() - 1);
    const qsizetype rest = total - out.size();
    // The name and the line break take 5 bytes, so a rest of 1559 gets 1554 bytes of filling and
    // the sum is met exactly.
    return out + "Y: " + QByteArray(rest - 5, 'h') + "\r\n";
}

// Reads until `count` bytes came or the server closed (at most 10 s in all, so that a missing
// answer fails rather than hangs).
QByteArray readBytes(int fd, qsizetype count)
{
    QByteArray out;
    // A steady clock keeps the limit right even if the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop look at the deadline again; a poll that times
        // out or is interrupted merely goes round once more.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        // Asks for no more than is still missing, so the result never exceeds count and later
        // bytes stay in the socket for the next call.
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, count - out.size())), 0);
        // Zero means that the server closed and a negative value that the connection failed. Both
        // end the reading, and the caller sees a result shorter than count.
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

// Opens a blocking connection to the loopback address. The caller owns the returned descriptor and
// must close it; -1 means there is none to close.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket call needs no branch of its own, since connect fails on the descriptor -1 as
    // well.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address space this process uses now, in bytes.
// Not used under the sanitizers, whose allocators cannot be given a cap.
[[maybe_unused]] rlim_t addressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The first field of statm is the total program size in pages, hence the multiplication: 5000
    // pages of 4096 bytes are 20480000 bytes.
    return rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
}

// Takes this process's free descriptors, under a soft limit lowered for the test, so that
// whatever opens one next fails with EMFILE; gives them back and the limit on destruction.
class DescriptorShortage {
public:
    DescriptorShortage()
    {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        rlimit low = original_;
        // The limit is lowered so that filling up takes few opens instead of possibly hundreds of
        // thousands. The original soft limit remains the upper bound, so the limit is not raised
        // here.
        low.rlim_cur = std::min<rlim_t>(original_.rlim_cur, openDescriptors() + 64);
        limited_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        // Each open takes the lowest free number, so the loop also fills gaps and ends only when
        // an open fails.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        // errno still belongs to the open that ended the loop, so nothing may be called in
        // between. Another reason than EMFILE means that the shortage was not reached.
        exhausted_ = errno == EMFILE;
    }

    ~DescriptorShortage()
    {
        // Asks for as many as are held, which empties the list; the old limit is then put back for
        // the tests that run later in this process.
        giveBack(int(taken_.size()));
        ::setrlimit(RLIMIT_NOFILE, &original_);
    }
    Q_DISABLE_COPY_MOVE(DescriptorShortage)

    bool exhausted() const { return limited_ && exhausted_; }
    // Closes up to count descriptors, last taken first. A count larger than what is held stops at
    // the empty list, and zero or a negative count does nothing.
    void giveBack(int count)
    {
        for (; count > 0 && !taken_.empty(); --count) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }

private:
    // The figure sets only where the lowered limit lies. It need not be exact, because the
    // constructor goes on opening until the limit is met.
    static rlim_t openDescriptors()
    {
        return rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size());
    }

    // Limits as they were found; the destructor writes them back whole.
    rlimit original_{};
    // Kept apart from exhausted_, so that descriptors running out under the old limit do not count
    // when lowering it failed.
    bool limited_ = false;
    bool exhausted_ = false;
    // Descriptors owned by this object, in the order they were opened.
    std::vector<int> taken_;
};

// curl as the user `nobody`: a process of another user of this machine. Its output is the
// answer's body, then a line with the status. Empty when the switch of user failed.
QByteArray curlAsAnotherUser(quint16 port, const QByteArray& target, const QByteArray& postBody = QByteArray())
{
    QProcess curl;
    curl.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    });
    QStringList arguments{"-s",
                          "-o",
                          "-",
                          "-w",
                          "\n%{http_code}",
                          "--max-time",
                          "30",
                          QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(target)};
    if (!postBody.isNull())
        arguments << "--data-binary" << QString::fromLatin1(postBody);
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(60000) || curl.exitCode() == 99)
        return QByteArray();
    return curl.readAllStandardOutput();
}

} // namespace

class TestWebServer : public QObject {
    Q_OBJECT
private slots:
    // A head must come whole within its time of the connection's start, however slowly its
    // bytes trickle in; the body is bounded by the idle time alone. The head's time is short
    // here; the peers trickle until they are answered, so nothing depends on the speed.
    void headsMustComeWithinTheirTime_data()
    {
        QTest::addColumn<int>("pauseMs");       // between two bytes of the head
        QTest::addColumn<QByteArray>("answer"); // the answer's status line; empty: closed unanswered
        QTest::newRow("a byte every 50 ms") << 50 << QByteArray("HTTP/1.1 408 Request Timeout");
        QTest::newRow("a byte every 400 ms") << 400 << QByteArray("HTTP/1.1 408 Request Timeout");
        QTest::newRow("a byte every 2 s") << 2000 << QByteArray("HTTP/1.1 408 Request Timeout");
        QTest::newRow("nothing sent") << -1 << QByteArray();
    }

    void headsMustComeWithinTheirTime()
    {
        QFETCH(int, pauseMs);
        QFETCH(QByteArray, answer);
        ServerLimits limits;
        limits.headTimeoutMs = 1000;
        limits.idleTimeoutMs = 20000;
        ServerFixture fx(limits);
        RawClient client(fx.port());
        QVERIFY(client.connected());
        // A head that never ends: header lines, one byte at a time.
        const QByteArray endless = "GET /?OFFgetcon=a HTTP/1.1\r\nX-Trickle: " + QByteArray(100000, 'x');
        for (qsizetype sent = 0; pauseMs >= 0 && sent < endless.size(); ++sent) {
            QVERIFY(client.send(endless.mid(sent, 1)));
            if (client.waitForBytes(pauseMs))
                break;
        }
        bool closed = false;
        const QByteArray got = client.readAll(RawClient::kHangMs, &closed);
        QVERIFY2(closed, "the connection was not closed");
        QVERIFY2(got.startsWith(answer), got.constData());
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{}"));
    }

    // A head that came in time, then a body that trickles on past the head's time: stored.
    void aSlowBodyAfterAHeadInTimeIsStored()
    {
        ServerLimits limits;
        limits.headTimeoutMs = 500;
        limits.idleTimeoutMs = 20000;
        ServerFixture fx(limits);
        RawClient client(fx.port());
        const QByteArray body = "OFFsendcon=a&%7B%22slow%22%3Atrue%7D";
        QVERIFY(client.send("POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"));
        QElapsedTimer sending;
        sending.start();
        for (qsizetype i = 0; i < body.size(); ++i) {
            QThread::msleep(i < body.size() - 1 && sending.elapsed() < 1500 ? 60 : 0);
            QVERIFY(client.send(body.mid(i, 1)));
        }
        QVERIFY(sending.elapsed() >= 500); // the body went on past the head's time
        const QByteArray got = client.readAll();
        QVERIFY2(got.startsWith("HTTP/1.1 200 OK"), got.constData());
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{\"slow\":true}\r\n"));
    }

    // Every worker held by a peer that trickles its head: a read of the page still gets its
    // answer once their time is up, and each of them its 408.
    void tricklingPeersDoNotShutTheOwnerOut()
    {
        ServerLimits limits;
        limits.headTimeoutMs = 1000;
        limits.maxConnections = 4;
        ServerFixture fx(limits);
        std::vector<std::unique_ptr<RawClient>> trickling;
        for (int i = 0; i < limits.maxConnections; ++i) {
            trickling.push_back(std::make_unique<RawClient>(fx.port()));
            QVERIFY(trickling.back()->send("GET / HTTP/1.1\r\nX-Trickle: "));
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (!stop) {
                for (auto& client : trickling)
                    client->send("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const QByteArray read = RawClient::exchange(fx.port(), "GET /?OFFgetcon=a HTTP/1.1\r\n\r\n");
        stop = true;
        trickle.join();
        QCOMPARE(read, kConfig);
        for (auto& client : trickling) {
            const QByteArray got = client->readAll();
            QVERIFY2(got.startsWith("HTTP/1.1 408 Request Timeout"), got.constData());
        }
    }

    // Only this user's processes may use the port: every user of the machine reaches 127.0.0.1,
    // and the port reads and writes this user's files.
    void connectionsOfAnotherUserAreRefused_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body"); // null: a GET
        QTest::newRow("the page") << QByteArray("/") << QByteArray();
        QTest::newRow("a read") << QByteArray("/?OFFgetcon=a") << QByteArray();
        QTest::newRow("a store") << QByteArray("/?OFFsendcon=a&%7B%22x%22%3A1%7D") << QByteArray();
        QTest::newRow("a store by POST") << QByteArray("/") << QByteArray("OFFsendcon=a&{\"x\":1}");
        QTest::newRow("the history") << QByteArray("/?OFFhistory=a") << QByteArray();
        QTest::newRow("a backup") << QByteArray("/?OFFgetbackup=a&a_2026-12-16_10-20-30.txt") << QByteArray();
    }

    void connectionsOfAnotherUserAreRefused()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        if (::geteuid() != 0)
            QSKIP("running a client as another user needs root; the tests run as root in CI");
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is needed (scripts/install-deps.sh installs it)");
        ServerFixture fx;
        fx.store.settings().setMakeBackups(true);
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("backup")));
        fx.writeBytes(QStringLiteral("backup/a_2026-12-16_10-20-30.txt"), "{\"old\":1}");
        // The owner's own client is answered.
        const QByteArray own = RawClient::exchange(fx.port(), "GET " + target + " HTTP/1.1\r\n\r\n");
        QVERIFY2(own.startsWith("HTTP/1.1 200 OK"), own.constData());
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        const QStringList before = fx.entries();

        const QByteArray answer = curlAsAnotherUser(fx.port(), target, body);
        if (answer.isEmpty())
            QSKIP("could not run curl as the user nobody here");
        QCOMPARE(answer, QByteArray("403 Forbidden\n403"));
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{}"));
        QCOMPARE(fx.entries(), before);
        QCOMPARE(fx.changes.load(), 0 + (target.startsWith("/?OFFsendcon") ? 1 : 0)); // the owner's store only
    }

    // The kernel's answer for a connection of this process: this user.
    void peerOfOwnConnectionIsThisUser()
    {
        ServerFixture fx;
        RawClient client(fx.port());
        QVERIFY(client.connected());
        // Seen from the client's end, the peer is the server's socket: this process's, this user's.
        const PeerOwners owners;
        const std::optional<uid_t> uid = owners.peerUid(client.fd());
        QVERIFY(uid.has_value());
        QCOMPARE(*uid, ::geteuid());
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("halfClose");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QByteArray>("stored"); // the bytes of a.txt afterwards

        const QByteArray untouched = "{}";
        QTest::newRow("read") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: localhost:8080\r\n\r\n") << false
                              << kConfig << untouched;
        QTest::newRow("lower-case method")
            << QByteArray("get /?OFFgetcon=a HTTP/1.1\r\n\r\n") << false << kConfig << untouched;
        // A HEAD gets the head its GET would get, with the same length, and no body.
        QTest::newRow("HEAD of a read") << QByteArray("HEAD /?OFFgetcon=a HTTP/1.1\r\n\r\n") << false
                                        << kConfig.left(kConfig.size() - 4) << untouched;
        QTest::newRow("HEAD of the page")
            << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << false << kPage.left(kPage.indexOf("\r\n\r\n") + 4) << untouched;
        // ... and changes nothing.
        const QByteArray notAllowed = "HTTP/1.1 405 Method Not Allowed\r\nCache-Control: no-store, no-cache, "
                                      "must-revalidate\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\nAllow: GET, "
                                      "POST\r\nServer: VektanD_ConfHelper\r\nContent-Type: text/html\r\n"
                                      "Content-Length: 22\r\n\r\n405 Method Not Allowed";
        QTest::newRow("HEAD of a store") << QByteArray("HEAD /?OFFsendcon=a&%7B%22x%22%3A1%7D HTTP/1.1\r\n\r\n")
                                         << false << notAllowed << untouched;
        QTest::newRow("HEAD of a POST store")
            << QByteArray("HEAD / HTTP/1.1\r\nContent-Length: 14\r\n\r\nOFFsendcon=a&x") << false << notAllowed
            << untouched;
        // Two lengths that differ: whichever is taken, the text may be cut.
        QTest::newRow("two different lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 14\r\nContent-Length: 40\r\n\r\nOFFsendcon=a&x"
                          "yyyyyyyyyyyyyyyyyyyyyyyyyy")
            << false << kBadRequest << untouched;
        QTest::newRow("two lengths in one line")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 14, 40\r\n\r\nOFFsendcon=a&x") << false << kBadRequest
            << untouched;
        QTest::newRow("the same length twice")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 14\r\nContent-Length: 14\r\n\r\nOFFsendcon=a&x") << false
            << kStored << QByteArray("x\r\n");
        QTest::newRow("two Host lines")
            << QByteArray("GET /?OFFsendcon=a&x HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n") << false
            << kBadRequest << untouched;
        QTest::newRow("two equal Host lines")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n") << false
            << kBadRequest << untouched;
        QTest::newRow("HTTP/1.0 answered as 1.1")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.0\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("LF only lines") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\nHost: 127.0.0.1\n\n") << false
                                       << kConfig << untouched;
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("favicon is the page")
            << QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("bare question mark") << QByteArray("GET /? HTTP/1.1\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("PUT gets nothing")
            << QByteArray("PUT /?OFFsendcon=a&x HTTP/1.1\r\n\r\n") << false << QByteArray() << untouched;
        QTest::newRow("no blank gets nothing") << QByteArray("GARBAGE\r\n\r\n") << false << QByteArray() << untouched;
        QTest::newRow("closed in headers")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: loc") << true << QByteArray() << untouched;
        QTest::newRow("Basic accepted") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nAuthorization: basic abc\r\n\r\n")
                                        << false << kConfig << untouched;
        QTest::newRow("Bearer gets nothing")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n") << false << QByteArray()
            << untouched;
        QTest::newRow("store by GET") << QByteArray("GET /?OFFsendcon=a&%7B%22x%22%3A1%7D HTTP/1.1\r\n\r\n") << false
                                      << kStored << QByteArray("{\"x\":1}\r\n");
        QTest::newRow("store ending in a one-digit escape")
            << QByteArray("GET /?OFFsendcon=a&x%A HTTP/1.1\r\n\r\n") << false << kStored << QByteArray("x\n");
        QTest::newRow("POST with length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\nOFFsendcon=a&text") << false << kStored
            << QByteArray("text\r\n");
        // A body without a stated length ends where the client closes, which a client that
        // breaks off does as well: a store needs its length, a read does not.
        QTest::newRow("read by POST until close")
            << QByteArray("POST / HTTP/1.1\r\n\r\nOFFgetcon=a&x") << true << kConfig << untouched;
        QTest::newRow("store by POST until close")
            << QByteArray("POST / HTTP/1.1\r\n\r\nOFFsendcon=a&text") << true << kLengthRequired << untouched;
        QTest::newRow("store by POST until close, name only")
            << QByteArray("POST / HTTP/1.1\r\n\r\nOFFsendcon=a") << true << kLengthRequired << untouched;
        QTest::newRow("store in the query of a POST without a length")
            << QByteArray("POST /?OFFsendcon=a&text HTTP/1.1\r\n\r\n") << true << kLengthRequired << untouched;
        QTest::newRow("store in the query of a POST of length 0")
            << QByteArray("POST /?OFFsendcon=a&text HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << false << kStored
            << QByteArray("text\r\n");
        QTest::newRow("store with a Content-Length that is no number")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 17x\r\n\r\nOFFsendcon=a&text") << true << kLengthRequired
            << untouched;
        // A transfer coding is not read here: answered at once, not after the idle limit.
        QTest::newRow("chunked store") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                     "11\r\nOFFsendcon=a&text\r\n")
                                       << false << kLengthRequired << untouched;
        QTest::newRow("chunked store with a Content-Length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 17\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "11\r\nOFFsendcon=a&text\r\n0\r\n\r\n")
            << false << kLengthRequired << untouched;
        QTest::newRow("chunked read") << QByteArray(
                                             "GET /?OFFgetcon=a HTTP/1.1\r\ntransfer-encoding: gzip, chunked\r\n\r\n")
                                      << false << kLengthRequired << untouched;
        QTest::newRow("POST body before query")
            << QByteArray("POST /?OFFsendcon=a HTTP/1.1\r\nContent-Length: 4\r\n\r\ntext") << false << kBadRequest
            << untouched;
        QTest::newRow("POST body cut short")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\nOFFsendcon=a&text") << true << QByteArray()
            << untouched;
        QTest::newRow("hex Content-Length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: $11\r\n\r\nOFFsendcon=a&text") << false << kStored
            << QByteArray("text\r\n");
        QTest::newRow("foreign Host") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n")
                                      << false << kForbidden << untouched;
        QTest::newRow("rebinding Host") << QByteArray(
                                               "GET /?OFFsendcon=a&x HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n")
                                        << false << kForbidden << untouched;
        QTest::newRow("Host in upper case")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: LOCALHOST.\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("IPv6 loopback Host")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n") << false << kConfig << untouched;
        QTest::newRow("Host continued") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nHost: local\r\n host\r\n\r\n")
                                        << false << kForbidden << untouched;
        QTest::newRow("foreign Origin store")
            << QByteArray("POST / HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: 14\r\n\r\nOFFsendcon=a&x")
            << false << kForbidden << untouched;
        QTest::newRow("null Origin read")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nOrigin: null\r\n\r\n") << false << kForbidden << untouched;
        QTest::newRow("cross-site fetch")
            << QByteArray("GET /?OFFsendcon=a&x HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n") << false << kForbidden
            << untouched;
        QTest::newRow("same-site fetch") << QByteArray(
                                                "GET /?OFFgetcon=a HTTP/1.1\r\nSec-Fetch-Site: same-site\r\n\r\n")
                                         << false << kForbidden << untouched;
        QTest::newRow("same-origin fetch")
            << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\n\r\n") << false << kConfig
            << untouched;
        QTest::newRow("page from another site")
            << QByteArray("GET / HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n") << false << kPage << untouched;
        QTest::newRow("declared too large")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\nOFFsendcon=a&") << false << kTooLarge
            << untouched;
        QTest::newRow("sent too large") << "POST / HTTP/1.1\r\n\r\nOFFgetcon=a&" + QByteArray(5000, 'x') << true
                                        << kTooLarge << untouched;
        QTest::newRow("endless header lines")
            << "GET / HTTP/1.1\r\n" + QByteArray(1000, 'h').replace("h", "X: 1\r\n") << false << kTooLarge << untouched;
        QTest::newRow("endless request line") << "GET /" + QByteArray(5000, 'x') << false << kTooLarge << untouched;
    }

    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, halfClose);
        QFETCH(QByteArray, response);
        QFETCH(QByteArray, stored);
        ServerLimits small;
        // Small enough for the rows with 5000 bytes or more to cross it, while the others stay far
        // below.
        small.maxRequestBytes = 4096;
        ServerFixture fx(small);
        // The answer is read to its end before the file is looked at, so the store is finished by
        // then.
        QCOMPARE(RawClient::exchange(fx.port(), request, halfClose), response);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), stored);
    }

    // A refused request is read to its end all the same, and one that runs past the limit on the
    // way is refused as such: 413, not its own refusal nor nothing. The limit is above what one
    // read of the connection takes (64 KiB), so the head is read whole and the rest runs past.
    void refusedRequestRunningPastTheLimitIsTooLarge_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("foreign Host") << QByteArray("POST / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
        QTest::newRow("foreign Origin") << QByteArray("POST / HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n");
        QTest::newRow("Bearer authorization") << QByteArray("POST / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n");
    }

    void refusedRequestRunningPastTheLimitIsTooLarge()
    {
        QFETCH(QByteArray, head);
        ServerLimits limits;
        limits.maxRequestBytes = 70 * 1024;
        ServerFixture fx(limits);
        const QByteArray request = head + "OFFgetcon=a&" + QByteArray(80 * 1024, 'x');
        QCOMPARE(RawClient::exchange(fx.port(), request, true), kTooLarge);
    }

    void millionsOfTinyHeadersAreRefused()
    {
        ServerFixture fx; // the whole-request limit is 64 MiB; the header lines get 1 MiB
        QByteArray request = "GET /?OFFgetcon=a HTTP/1.1\r\n";
        // 250000 lines of 6 bytes are 1500000 bytes: above the 1 MiB for header lines, which is
        // 1048576, and far below the limit for the whole request.
        request += QByteArray(250000, 'h').replace("h", "X: 1\r\n");
        QCOMPARE(RawClient::exchange(fx.port(), request), kTooLarge);
    }

    void requestLineIsNotCountedAsHeaderLines_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("response");
        // The Host line is 17 bytes and counts as a header line too, so the rows below subtract it
        // from what headerLines is to make.
        const QByteArray host = "Host: localhost\r\n";
        QTest::newRow("a usual head") << host << kStored;
        // 17 bytes and 1048559 more are 1048576, exactly the limit, which is still allowed. The
        // next row adds one byte and is refused, so the pair fixes the boundary to the byte.
        QTest::newRow("header lines of 1 MiB") << host + headerLines(1024 * 1024 - host.size()) << kStored;
        QTest::newRow("header lines one byte over 1 MiB")
            << host + headerLines(1024 * 1024 + 1 - host.size()) << kTooLarge;
    }

    void requestLineIsNotCountedAsHeaderLines()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, response);
        ServerFixture fx;                            // the whole request may have 64 MiB
        const QByteArray text(2 * 1024 * 1024, 'x'); // a store sent in the query, as the page may send it
        // The request line alone is twice the size allowed for header lines. The last CR LF is the
        // blank line, which is not counted either, or the row at exactly 1 MiB would fail.
        const QByteArray request = "GET /?OFFsendcon=a&" + text + " HTTP/1.1\r\n" + headers + "\r\n";
        QCOMPARE(RawClient::exchange(fx.port(), request), response);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), response == kStored ? text + "\r\n" : QByteArray("{}"));
    }

    void largeTextsAreSentWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // One line is 64 bytes, so 40000 of them make 2560000.
        const QByteArray line = "{\"key\": \"" + QByteArray(50, 'v') + "\"},\r\n";
        QTest::newRow("CR LF lines, sent as they lie") << line.repeated(40000);
        // Drops the final CR LF.
        QTest::newRow("no last break") << line.repeated(40000).chopped(2);
        QTest::newRow("LF lines, converted") << QByteArray(line).replace("\r\n", "\n").repeated(40000);
        QTest::newRow("NUL cuts it") << line.repeated(20000) + QByteArray(1, '\0') + line.repeated(20000);
    }

    // Configurations and the page file too large to be held go out from their files.
    void largeTextsAreSentWhole()
    {
        QFETCH(QByteArray, bytes);
        ServerFixture fx;
        // The same bytes serve as a configuration and as the page, so both ways of sending are
        // checked against one expected text.
        fx.writeBytes(QStringLiteral("big.txt"), bytes);
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), bytes);
        // The stated length has to be that of the converted text and not of the file. With LF
        // lines the two differ, so the server must know the final size before it sends its head.
        const QByteArray text = configTextFromBytes(bytes);

        const QByteArray read = RawClient::exchange(fx.port(), "GET /?OFFgetcon=big HTTP/1.1\r\n\r\n");
        const QByteArray readHead =
            "HTTP/1.1 200 OK\r\n" + kHead +
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n";
        // Head and size are compared first because sliced requires its position to lie within the
        // array; a short answer fails here instead of reaching it.
        QCOMPARE(read.left(readHead.size()), readHead);
        QCOMPARE(read.size(), readHead.size() + text.size());
        QVERIFY(read.sliced(readHead.size()) == text);

        const QByteArray page = RawClient::exchange(fx.port(), "GET / HTTP/1.1\r\n\r\n");
        const QByteArray script = "<script>\r\nvar OFFLINE_CONFIG_NAME = \"\";\r\n</script>\r\n";
        const QByteArray pageHead = "HTTP/1.1 200 OK\r\n" + kHead +
                                    "Content-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                                    QByteArray::number(text.size() + script.size()) + "\r\n\r\n";
        QCOMPARE(page.left(pageHead.size()), pageHead);
        // The script block follows the text directly, and its size is part of the stated length.
        QVERIFY(page.sliced(pageHead.size()) == text + script);
    }

    // A client that reads slowly gets the whole text, and a save of that configuration is
    // not shut out meanwhile.
    void slowReaderGetsTheTextItAskedFor()
    {
        ServerFixture fx;
        const QByteArray bytes = QByteArray("0123456789abcdef").repeated(512 * 1024); // 8 MiB
        fx.writeBytes(QStringLiteral("big.txt"), bytes);
        RawClient slow(fx.port());
        QVERIFY(slow.send("GET /?OFFgetcon=big HTTP/1.1\r\n\r\n"));
        // The first bytes show that the worker has opened the file and begun to answer. Storing
        // earlier could replace the text before it was opened.
        QVERIFY(slow.waitForBytes()); // measured and being sent; the socket's buffers fill up
        QThread::msleep(100);
        QCOMPARE(fx.server->runningWorkers(), 1); // still sending: it waits for room
        // The store must finish while the first worker is still in the middle of the old text, so
        // sending may not hold a lock that a store needs.
        QCOMPARE(RawClient::exchange(fx.port(), "GET /?OFFsendcon=big&new HTTP/1.1\r\n\r\n"), kStored);
        const QByteArray answer = slow.readAll();
        // The slow client gets the old text to its last byte although the path already leads to
        // the new one; an answer that mixed the two would fail here.
        QVERIFY(answer.endsWith(bytes + "\r\n"));
        // Head, the 4 bytes of the blank line, the text and the CR LF added at its end: nothing
        // may come before or after them.
        QCOMPARE(answer.size(), answer.indexOf("\r\n\r\n") + 4 + bytes.size() + 2);
        QCOMPARE(fx.readBytes(QStringLiteral("big.txt")), QByteArray("new\r\n"));
    }

    // A large store sent in small pieces, as a slow connection gives it, lands whole; the old
    // text goes to a backup first.
    void largeStoreArrivesInPieces()
    {
        ServerFixture fx;
        fx.store.settings().setMakeBackups(true);
        QByteArray form = "OFFsendcon=a&";
        QByteArray text;
        for (int i = 0; i < 100000; ++i) {
            form += "%22k" + QByteArray::number(i) + "%22%3A+%5B1%2C2%5D%2C%0D%0A";
            text += "\"k" + QByteArray::number(i) + "\": [1,2],\r\n";
        }
        RawClient client(fx.port());
        QVERIFY(client.send("POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n"));
        for (qsizetype at = 0; at < form.size(); at += 7777) {
            QVERIFY(client.send(form.mid(at, 7777)));
            if (at % (100 * 7777) == 0)
                QThread::msleep(1);
        }
        QCOMPARE(client.readAll(), kStored);
        QVERIFY(fx.readBytes(QStringLiteral("a.txt")) == text);
        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), QByteArray("{}"));
        QCOMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt", "backup"}));
    }

    void cutOffLargeStoreLeavesTheOldFile()
    {
        ServerLimits limits;
        limits.maxRequestBytes = 8 * 1024 * 1024;
        ServerFixture fx(limits);
        fx.store.settings().setMakeBackups(true);
        RawClient client(fx.port());
        QVERIFY(client.send("POST / HTTP/1.1\r\nContent-Length: 8000000\r\n\r\nOFFsendcon=a&"));
        const QByteArray piece(1024 * 1024, 'x');
        for (int i = 0; i < 4 && client.send(piece); ++i) {
        }
        // Part of the text is in the temporary file by now.
        QTRY_COMPARE(fx.entries().size(), 3);
        client.finishSending();
        QCOMPARE(client.readAll(), QByteArray());
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{}"));
        QTRY_COMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt"}));
    }

    // A client that breaks off a store sent without a length: it is refused as soon as the
    // store is seen, while the client still sends, and nothing is written at any point.
    void storeWithoutALengthIsRefusedBeforeItsText_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no length") << QByteArray("POST / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // The chunk size is hexadecimal, so 100000 announces 1 MiB. The test sends about 300 KiB
        // of it, and the chunk is still open when the answer has to come.
        QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n");
    }

    void storeWithoutALengthIsRefusedBeforeItsText()
    {
        QFETCH(QByteArray, head);
        ServerFixture fx;
        RawClient client(fx.port());
        QVERIFY(client.send(head + "OFFsendcon=a&" + QByteArray(300 * 1024, 'x')));
        QVERIFY(client.waitForBytes()); // answered while the connection is open
        // Looked at while the client could still send, so a temporary file in use would show up
        // here; the same check at the end covers the time after the break.
        QCOMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt"}));
        client.finishSending(); // the client breaks off
        // The answer must survive the unread rest of the body: a connection reset by the server
        // could throw it away before the client reads it.
        QCOMPARE(client.readAll(), kLengthRequired);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{}"));
        QCOMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt"}));
    }

    // curl sends a file as chunks when told to, and a form with its length: the first is
    // refused at once, the second stored.
    void curlStoresOnlyWithALength_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("with a length") << QStringList() << QByteArray("200") << QByteArray("{\"k\": 1}\r\n");
        QTest::newRow("chunked") << QStringList({"-H", "Transfer-Encoding: chunked"}) << QByteArray("411")
                                 << QByteArray("{}");
    }

    void curlStoresOnlyWithALength()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, stored);
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
        ServerFixture fx;
        // Decodes to {"k": 1}, with the plus sign as the space; the store adds the CR LF that the
        // first row expects.
        fx.writeBytes(QStringLiteral("form.txt"), "OFFsendcon=a&%7B%22k%22%3A+1%7D");
        QProcess curl;
        // The body goes to /dev/null and the status code is written to standard output, so the
        // output is just the three digits. curl gives up after 20 s, before the 30 s that the test
        // waits for it.
        curl.start(QStringLiteral("curl"),
                   QStringList({"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "--data-binary",
                                "@" + fx.path(QStringLiteral("form.txt"))}) +
                       options + QStringList({"http://127.0.0.1:" + QString::number(fx.port()) + "/"}));
        QVERIFY(curl.waitForFinished(30000));
        QCOMPARE(curl.readAllStandardOutput(), status);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), stored);
    }

    void ownOriginMayStore()
    {
        ServerFixture fx;
        // An origin includes its port, so the name has to be combined with the port that this
        // server really uses.
        const QByteArray origin = "http://localhost:" + QByteArray::number(fx.port());
        QCOMPARE(RawClient::exchange(fx.port(), "GET /?OFFsendcon=a&1 HTTP/1.1\r\nOrigin: " + origin + "\r\n\r\n"),
                 kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("1\r\n"));
    }

    void bodyIsAskedForOnlyWhenTheHeadIsAccepted_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("answer"); // all the bytes of the connection
        const QByteArray start = "POST / HTTP/1.1\r\nContent-Length: 17\r\n";
        const QByteArray expect = "Expect: 100-continue\r\n";
        // The interim answer is a status line and a blank line without further headers; the final
        // answer follows on the same connection.
        const QByteArray asked = "HTTP/1.1 100 Continue\r\n\r\n";
        QTest::newRow("local host") << start + "Host: localhost\r\nExpect: 100-Continue\r\n" << asked + kStored;
        QTest::newRow("no Host line") << start + expect << asked + kStored;
        QTest::newRow("Basic authorization") << start + expect + "Authorization: Basic YTpi\r\n" << asked + kStored;
        // The port is not known while the rows are made, so the test puts the real one in place of
        // the word PORT.
        QTest::newRow("own origin") << start + expect + "Origin: http://127.0.0.1:PORT\r\n" << asked + kStored;
        QTest::newRow("same-origin fetch") << start + expect + "Sec-Fetch-Site: same-origin\r\n" << asked + kStored;
        QTest::newRow("foreign host") << start + "Host: evil.example\r\n" + expect << kForbidden;
        // This row and the next are refused without a byte, and so without the interim answer as
        // well: asking for the body first would show in the comparison.
        QTest::newRow("Negotiate authorization") << start + expect + "Authorization: Negotiate x\r\n" << QByteArray();
        QTest::newRow("scheme alone") << start + expect + "Authorization: Digest\r\n" << QByteArray();
        QTest::newRow("foreign origin") << start + expect + "Origin: http://evil.example\r\n" << kForbidden;
        QTest::newRow("cross-site fetch") << start + expect + "Sec-Fetch-Site: cross-site\r\n" << kForbidden;
        QTest::newRow("same-site fetch") << start + expect + "Sec-Fetch-Site: same-site\r\n" << kForbidden;
        // HTTP/1.0 has no interim answers, so the expectation is passed over and the body is
        // simply read.
        QTest::newRow("HTTP/1.0") << "POST / HTTP/1.0\r\nContent-Length: 17\r\n" + expect << kStored;
        QTest::newRow("no expectation") << start << kStored;
    }

    void bodyIsAskedForOnlyWhenTheHeadIsAccepted()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, answer);
        ServerFixture fx;
        head.replace("PORT", QByteArray::number(fx.port()));
        // Head and body at once: an interim answer the server sends shows in front of the rest.
        QCOMPARE(RawClient::exchange(fx.port(), head + "\r\nOFFsendcon=a&text"), answer);
        // The stored text follows from the expected answer: rows that end in the success answer
        // store the body, while refused and unanswered ones leave the file alone.
        const QByteArray stored = answer.endsWith(kStored) ? QByteArray("text\r\n") : QByteArray("{}");
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), stored);
    }

    void aClientThatWaitsIsAskedForTheBody()
    {
        ServerFixture fx;
        const int fd = connectTo(fx.port());
        QVERIFY(fd >= 0);
        const QByteArray head =
            "POST / HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 17\r\n\r\n";
        QCOMPARE(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
        const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
        // The body is held back until these bytes have come. A server that waited for the body
        // first would leave this short when the 10 s are over.
        const QByteArray asked = readBytes(fd, interim.size());
        const QByteArray body = "OFFsendcon=a&text";
        const bool sent = ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL) == ssize_t(body.size());
        // Asking for one byte more than expected makes the read go on until the server closes, and
        // would reveal anything sent behind the answer.
        const QByteArray rest = readBytes(fd, kStored.size() + 1);
        ::close(fd);
        // The checks stand after the close because a failing one returns from the test and would
        // leave the descriptor open.
        QCOMPARE(asked, interim);
        QVERIFY(sent);
        QCOMPARE(rest, kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("text\r\n"));
    }

    void idleConnectionIsClosed()
    {
        ServerLimits quick;
        // Short enough for a quick test, and far below the 5 s that the client waits for the
        // close.
        quick.idleTimeoutMs = 200;
        ServerFixture fx(quick);
        RawClient c(fx.port());
        // The request line is cut in the middle, so the worker is left waiting for more of it.
        QVERIFY(c.send("GET / HT"));
        bool closed = false;
        QCOMPARE(c.readAll(5000, &closed), QByteArray());
        QVERIFY(closed);
        // The worker may still be winding up when the client sees the close, so its end is
        // awaited.
        QTRY_COMPARE(fx.server->runningWorkers(), 0);
    }

    void concurrentStoresAndReadsNeverTear()
    {
        ServerFixture fx;
        constexpr int kClients = 32;
        // Texts of different lengths, so that a torn file could not pass for a whole one.
        std::vector<QByteArray> texts;
        for (int i = 0; i < kClients; ++i)
            texts.push_back("{\"client\":" + QByteArray::number(i) + ",\"pad\":\"" +
                            QByteArray(100 + 97 * i, 'a' + i % 26) + "\"}");
        // Holds the texts as a read returns them, with CR LF at the end. Stored files look the
        // same, except for the first {}, which the check on disk allows separately.
        QSet<QByteArray> whole;
        whole.insert("{}\r\n");
        for (const QByteArray& t : texts)
            whole.insert(t + "\r\n");

        std::atomic<bool> stop{false};
        std::atomic<int> clientsDone{0}; // clients that have made kRounds exchanges
        constexpr int kRounds = 8;
        std::mutex mutex;
        // The counts and bad reads are shared by the client threads and written under the mutex;
        // the test thread reads them after join.
        QMap<int, int> statuses;
        QList<QByteArray> badReads;
        // Declared after everything the threads refer to, and so destroyed before it. The callback
        // matters when a check below returns early while clients are still running: it is what
        // ends their loops.
        TestThreads clients([&stop] { stop = true; });
        for (int i = 0; i < kClients; ++i) {
            clients.start([&, i] {
                const QByteArray store =
                    "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(13 + texts[i].size()) +
                    "\r\n\r\nOFFsendcon=a&" + texts[i];
                // Even turns read and odd turns store, beginning with a read. A client keeps on
                // after its 8 rounds until stop is set, so the load lasts until the slowest one is
                // done.
                for (int n = 0; !stop; ++n) {
                    // Holds once per client, after turns 0 to 7, so clientsDone counts clients and
                    // not rounds.
                    if (n == kRounds)
                        ++clientsDone;
                    const QByteArray answer = RawClient::exchange(
                        fx.port(), n % 2 ? store : QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\n\r\n"));
                    // The code stands behind the 9 characters of "HTTP/1.1 ". An empty answer
                    // gives 0, which the check of the status codes rejects.
                    const int status = answer.mid(9, 3).toInt();
                    // Taken after the exchange, so that the mutex does not make the requests wait
                    // for each other.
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
        // Meanwhile the file on disk must always be one whole text. The run lasts until every
        // client has made its rounds, however fast or slow the machine is.
        int diskChecks = 0;
        // Keeps a stuck client from holding the loop for ever; the count of finished clients then
        // fails below.
        QDeadlineTimer giveUp(std::chrono::minutes(2));
        while ((clientsDone < kClients || diskChecks < 10) && !giveUp.hasExpired()) {
            const QByteArray onDisk = fx.readBytes(QStringLiteral("a.txt"));
            // Read straight from the directory, past the server and its locks, so only a
            // replacement of the file in one step can pass.
            QVERIFY2(onDisk == "{}" || whole.contains(onDisk), onDisk.left(80).constData());
            ++diskChecks;
            QThread::msleep(5);
        }
        stop = true;
        clients.join();
        // Tells a run that was completed from one that hit the time limit.
        QCOMPARE(clientsDone.load(), kClients);

        QVERIFY(badReads.isEmpty());
        // At least 256 exchanges are made, so more than 32 successes is a modest demand, but it
        // rules out a run in which nearly everything was refused.
        QVERIFY2(statuses.value(200) > kClients, qPrintable(QString::number(statuses.value(200))));
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
            QVERIFY2(it.key() == 200 || it.key() == 400 || it.key() == 404, qPrintable(QString::number(it.key())));
        QCOMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt"}));
    }

    // Connections past the bound wait in the listen queue and are served as workers come free.
    void connectionsPastTheBoundWaitTheirTurn()
    {
        ServerLimits limits;
        limits.maxConnections = 4;
        ServerFixture fx(limits);
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 12; ++i) {
            clients.push_back(std::make_unique<RawClient>(fx.port()));
            // Leaving out the blank line keeps a worker busy with this client, so that the bound
            // is reached and stays reached.
            QVERIFY(clients.back()->send("GET /?OFFgetcon=a HTTP/1.1\r\n")); // the head not yet ended
        }
        // Four clients are held by workers while the other eight are connected but not yet
        // accepted.
        QTRY_COMPARE_WITH_TIMEOUT(fx.server->runningWorkers(), 4, 20000);
        // Ends all the heads, including those no worker has seen yet. The eight waiting clients
        // are served from what already lies in their sockets.
        for (auto& client : clients)
            QVERIFY(client->send("\r\n"));
        for (auto& client : clients)
            QCOMPARE(client->readAll(), kConfig);
        // The highest count over the whole run, so a brief excess while workers changed over would
        // show as well.
        QCOMPARE(fx.server->mostConnectionsAtOnce(), 4);
    }

    // A read that finds no descriptor left says so with a 500; "not found" would tell the page
    // that the configuration is gone.
    void runningOutOfDescriptorsIsNotNotFound_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reason");
        // The same text for both kinds of file; the listing of backups fails at a directory
        // instead and has its own wording.
        const QByteArray noFile = "Cannot open file: too many open files in this program";
        QTest::newRow("configuration") << QByteArray("GET /?OFFgetcon=a HTTP/1.1\r\n\r\n") << noFile;
        QTest::newRow("backup") << QByteArray("GET /?OFFgetbackup=a&a_2026-12-16_10-20-30.txt HTTP/1.1\r\n\r\n")
                                << noFile;
        QTest::newRow("history") << QByteArray("GET /?OFFhistory=a HTTP/1.1\r\n\r\n")
                                 << QByteArray("Cannot list backups: Too many open files");
    }

    void runningOutOfDescriptorsIsNotNotFound()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reason);
        ServerFixture fx;
        // The backup has to exist, or the last exchange could not show that the same request
        // succeeds again.
        QDir().mkpath(fx.path(QStringLiteral("backup")));
        fx.writeBytes(QStringLiteral("backup/a_2026-12-16_10-20-30.txt"), "{}");
        const QByteArray expected = "HTTP/1.1 500 Internal Server Error\r\n" + kHead +
                                    "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(reason.size()) +
                                    "\r\n\r\n" + reason;
        // The connection is taken first; then every descriptor is taken (a worker waiting in
        // accept keeps one for the next connection, which the read cannot use either), and
        // then the request is finished.
        RawClient client(fx.port());
        // Without its last CR LF the head has no blank line, so the worker has accepted the
        // connection but has not yet begun to open a file.
        QVERIFY(client.send(request.chopped(2)));
        QTRY_COMPARE_WITH_TIMEOUT(fx.server->runningWorkers(), 1, 20000);
        QByteArray answer;
        {
            DescriptorShortage shortage;
            QVERIFY(shortage.exhausted());
            QVERIFY(client.send("\r\n"));
            // Read inside the block, so that the answer is made during the shortage. The block
            // ends before the next exchange, which needs descriptors of its own.
            answer = client.readAll();
        }
        QCOMPARE(answer, expected);
        // Once descriptors are there again, so is the text.
        QCOMPARE(RawClient::exchange(fx.port(), request).left(15), QByteArray("HTTP/1.1 200 OK"));
    }

    // A connection that cannot be accepted for want of a descriptor waits in the listen queue
    // and is served once descriptors are free again; the server does not end.
    void serviceComesBackAfterDescriptorsRunOut()
    {
        ServerFixture fx;
        // Opened before the shortage, since no socket could be created during it.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);
        bool exhausted = false;
        QByteArray answer;
        {
            DescriptorShortage shortage;
            exhausted = shortage.exhausted();
            // No descriptor for the server's end: accept fails until they are given back.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(fx.port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Succeeds without an accept, because the kernel completes the connection in the
            // listen queue; the request then waits in the socket's buffer.
            QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
            const QByteArray request = "GET /?OFFgetcon=a HTTP/1.1\r\n\r\n";
            QVERIFY(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size());
            QVERIFY(fx.server->isListening());
        }
        pollfd p{client, POLLIN, 0};
        char buffer[4096];
        // Waits up to 20 s at a time, which gives the server room to notice that accept works
        // again. The loop ends when the server closes or nothing comes.
        while (::poll(&p, 1, 20000) > 0) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
        ::close(client);
        // Checked here and not inside the block, so that the client's socket is closed first.
        QVERIFY(exhausted);
        // Taken while none were free (a worker waiting in accept keeps one for its next
        // connection), the read fails with the reason; taken afterwards, it is served.
        if (answer != kConfig)
            QCOMPARE(answer, "HTTP/1.1 500 Internal Server Error\r\n" + kHead +
                                 "Content-Type: text/html\r\nContent-Length: 53\r\n\r\n"
                                 "Cannot open file: too many open files in this program");
        // A new connection shows that the service as a whole is back, whichever way the waiting
        // one went.
        QCOMPARE(RawClient::exchange(fx.port(), "GET /?OFFgetcon=a HTTP/1.1\r\n\r\n"), kConfig);
    }

    void stopWithIdleConnectionsIsBounded()
    {
        ServerFixture fx;
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<RawClient>(fx.port()));
            QVERIFY(idle.back()->connected());
            // An unfinished head holds the worker, so all the connections are still open when the
            // server is told to stop.
            idle.back()->send("GET /?OFFgetcon=a HTTP/1.1\r\n");
            // One at a time, so that each is seen taken by a worker of its own.
            for (int wait = 0; wait < 5000 && fx.server->runningWorkers() <= i; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Names the connection that was not taken, which a single check after the loop could
            // not do.
            QCOMPARE(fx.server->runningWorkers(), i + 1);
        }
        QElapsedTimer timer;
        timer.start();
        fx.server->stop();
        // Bounded by the stop's own wait, not by the 30 s idle limit that would otherwise end
        // these connections; the margin leaves room for a busy machine.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!fx.server->isListening());
        QCOMPARE(fx.server->runningWorkers(), 0);
        bool closed = false;
        // The unfinished request gets no answer; its connection is closed by the stop.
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
        // Starting a running server succeeds but ignores the new port, so callers must stop it
        // first to move it.
        const Result<void> again = fx.server->start(freeLoopbackPort());
        QVERIFY2(again.ok(), qPrintable(again.error()));
        QCOMPARE(fx.server->port(), first);
        fx.server->stop();
        const quint16 second = freeLoopbackPort();
        const Result<void> restarted = fx.server->start(second);
        QVERIFY2(restarted.ok(), qPrintable(restarted.error()));
        QCOMPARE(fx.server->port(), second);
        // The old port must be given up when the server moves, not merely joined by the new one.
        QVERIFY(!RawClient(first).connected());
        QCOMPARE(RawClient::exchange(second, "GET /?OFFgetcon=a HTTP/1.1\r\n\r\n"), kConfig);
    }

    void portInUse()
    {
        ServerFixture fx;
        StoreFixture other;
        WebServer second(other.store, other.selection, QString());
        const Result<void> refused = second.start(fx.port());
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error(), QStringLiteral("Could not bind socket. Address and port are already in use."));
        QVERIFY(!second.isListening());
    }

    void startFailureTexts_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("text");
        const QString denied = QStringLiteral("Socket Error # 10013\r\nPermission denied.");
        // The added Russian sentence says that on this system only an administrator may open ports
        // below 1024, and advises 1024 or higher, for example 8080.
        const QString lowPorts = denied + QStringLiteral("\r\nПорты с номерами меньше 1024 в этой системе может "
                                                         "открыть только администратор. Укажите порт 1024 "
                                                         "или больше, например 8080.");
        QTest::newRow("port 80 refused") << EACCES << 80 << lowPorts;
        // 1023 is the last port that gets the advice. For 8080 it would be wrong, since the
        // refusal must then have another cause, so that row expects the plain text.
        QTest::newRow("port 1023 refused") << EACCES << 1023 << lowPorts;
        QTest::newRow("port 8080 refused") << EACCES << 8080 << denied;
        // The advice depends on the error as well as the port: a low port that is merely in use
        // keeps its own message.
        QTest::newRow("port 80 in use") << EADDRINUSE << 80
                                        << QStringLiteral(
                                               "Could not bind socket. Address and port are already in use.");
        QTest::newRow("no such address") << EADDRNOTAVAIL << 80
                                         << QStringLiteral("Socket Error # 10049\r\nCannot assign requested address.");
    }

    void startFailureTexts()
    {
        QFETCH(int, error);
        QFETCH(int, port);
        QFETCH(QString, text);
        QCOMPARE(startFailureText(error, quint16(port)), text);
    }

    void port80AsAnOrdinaryUser()
    {
        QFile threshold(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        if (threshold.open(QIODevice::ReadOnly) && threshold.readAll().trimmed().toInt() <= 80)
            QSKIP("every user may open port 80 on this system");
        // Root may open any port: a child process that gives root up meets what a user meets.
        int out[2];
        QVERIFY(::pipe2(out, O_CLOEXEC) == 0);
        StoreFixture files;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(out[0]);
            if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(2);
            int code = 0;
            {
                WebServer server(files.store, files.selection, QString());
                const QByteArray text = server.start(80).error().toUtf8();
                code = server.isListening() ? 1 : 0;
                if (::write(out[1], text.constData(), size_t(text.size())) != text.size())
                    code = 3;
            }
            ::_exit(code);
        }
        ::close(out[1]);
        QByteArray text;
        char buffer[1024];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(out[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            QSKIP("root cannot be given up here");
        if (WEXITSTATUS(status) == 1)
            QSKIP("this process may open port 80 without root");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QString::fromUtf8(text), startFailureText(EACCES, 80));
        QVERIFY(text.contains("1024") && text.contains("8080"));
    }

    void outOfMemoryEndsOnlyThatConnection()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers' allocators end the program when memory runs out instead of failing the allocation");
#else
        // The server runs in a child process whose address space ends a little above what it
        // uses, so that a large body runs out of memory there and nowhere else.
        int ready[2];
        int quit[2];
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
        QVERIFY(::pipe2(quit, O_CLOEXEC) == 0);
        StoreFixture files;
        files.writeBytes(QStringLiteral("a.txt"), "{}");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(quit[1]);
            // One heap for all threads: each worker's own heap would reserve 64 MiB of addresses.
            ::mallopt(M_ARENA_MAX, 1);
            ServerLimits limits;
            limits.maxRequestBytes = std::numeric_limits<int>::max();
            int code = 1;
            {
                WebServer server(files.store, files.selection, QString(), limits);
                const quint16 port = server.start(0).ok() ? server.port() : 0;
                rlimit cap{};
                ::getrlimit(RLIMIT_AS, &cap);
                cap.rlim_cur = std::min<rlim_t>(cap.rlim_max, addressSpaceInUse() + 96 * 1024 * 1024);
                if (::setrlimit(RLIMIT_AS, &cap) == 0 && ::write(ready[1], &port, sizeof port) == sizeof port) {
                    char end;
                    while (::read(quit[0], &end, 1) > 0) {
                    }
                    code = 0;
                }
            }
            ::_exit(code);
        }
        ::close(ready[1]);
        ::close(quit[0]);
        quint16 port = 0;
        const bool started = ::read(ready[0], &port, sizeof port) == sizeof port && port != 0;
        ::close(ready[0]);

        QByteArray answer = "<not sent>";
        qint64 sent = 0;
        if (started) {
            RawClient large(port);
            const QByteArray piece(1024 * 1024, 'x');
            // A configuration text goes to its file as it comes; the parameter before it (here a
            // name without end) is what is held in memory.
            if (large.send("POST / HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\nOFFsendcon=a")) {
                while (sent < 1900LL * piece.size() && large.send(piece))
                    sent += piece.size();
                answer = large.readAll();
            }
        }
        const QByteArray next =
            started ? RawClient::exchange(port, "GET /?OFFgetcon=a HTTP/1.1\r\n\r\n") : QByteArray();
        ::close(quit[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);

        QVERIFY(started);
        QVERIFY2(sent < 1900LL * 1024 * 1024, qPrintable(QString::number(sent))); // the server gave up on it
        QCOMPARE(answer, QByteArray());
        QCOMPARE(next, kConfig); // while the server goes on answering others
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
#endif
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_web_server.moc"
