/*
 * Drives the request handler without a running server: parameter text goes through a
 * ParameterReader into RequestHandler::respond, and a ByteSink collects the answer, which is
 * compared with the expected bytes or checked in parts. The text is given whole, read from a
 * socket pair, or handed out by ScriptedBody in the pieces that splitsOf cuts, and the result has
 * to be the same for every cut. HandlerFixture puts a handler on top of the store fixture, so the
 * tests can also look at the files left behind and at the count of changes. The link test builds a
 * directory tree of its own, as it needs a place outside the configurations directory.
 */
#include "common/text_lines.h"
#include "config_store/store_failures.h"
#include "tests/support/http_expectations.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/http_message.h"
#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// References and not copies: binding one does not read the text, so it does not matter whether the
// shared objects are initialised before this file's.
const QByteArray& kNoCache = Expected::noCacheAndServer;
const QByteArray& kBadRequest = Expected::badRequest;
const QByteArray& kNotFound = Expected::notFound;
const QByteArray& kStored = Expected::stored;
} // namespace

// The bytes of a body handed out in the pieces given, then its end, or the outcome given.
struct ScriptedBody : BodySource {
    // read() hands out views into these arrays, so the list must stay as it is while a reader is
    // at work.
    QByteArrayList pieces;
    // Request is the regular end of a body; Silent or TooLarge make it one that did not come
    // whole.
    ReadOutcome end = ReadOutcome::Request;
    // Only moves forward, so a ScriptedBody serves for one reading; the tests make a new one for
    // each cut.
    qsizetype next = 0;
    ReadOutcome read(QByteArrayView& piece) override
    {
        // Cleared first, so that the end is an empty piece together with the outcome. An empty
        // entry in `pieces` therefore looks like the end of the body.
        piece = QByteArrayView();
        if (next < pieces.size()) {
            piece = pieces.at(next++);
            return ReadOutcome::Request;
        }
        // Asked again after the end, it gives the same outcome again.
        return end;
    }
};

// A request's body and query as the server reads them from a connection: the body's bytes
// sent, with a stated length when asked, and the connection half closed.
QByteArrayList parametersOfRequest(const QByteArray& body, const QByteArray& target)
{
    // ends[1] plays the client and ends[0] is what the server reads.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {"<no socket>"};
    // The body is sent whole before this thread reads any of it, so it has to fit in the socket's
    // buffer. A failure comes back as a list that no test expects, and so shows up in the
    // comparison.
    if (::send(ends[1], body.constData(), size_t(body.size()), MSG_NOSIGNAL) != body.size())
        return {"<not sent>"};
    ::shutdown(ends[1], SHUT_WR);
    SocketReader socket(ends[0], 10000, 1 << 20);
    HttpRequest head;
    // The head is filled in by hand and not read from the socket: the bytes sent are the body
    // alone, and the shutdown above marks their end.
    head.method = "POST";
    head.target = target;
    RequestBody requestBody(socket, head);
    // Holds a pointer to requestBody, which in turn reads from `socket`; the three are declared in
    // that order so that each outlives its user.
    ParameterReader reader(&requestBody, head.query());
    // Has to come before the descriptors are closed, as the body is read only while the list is
    // made.
    const QByteArrayList list = parameterList(reader);
    ::close(ends[0]);
    ::close(ends[1]);
    return list;
}

// The ways a body is cut into pieces for the tests that feed one in parts: one piece, one byte
// a piece, two pieces at every place (for short texts), and random pieces.
QList<QByteArrayList> splitsOf(const QByteArray& text)
{
    // The uncut text comes first. A text of 10 bytes gives 19 splits in all: 1 whole, 1 of single
    // bytes, 9 in two pieces and 8 random.
    QList<QByteArrayList> splits{{text}};
    QByteArrayList bytes;
    // Stops at 4096 bytes to save work on long texts. The list would then lack the rest of the
    // text, which is why it is added below only for texts that fit.
    for (qsizetype i = 0; i < text.size() && i < 4096; ++i)
        bytes << text.mid(i, 1);
    if (text.size() <= 4096)
        splits << bytes;
    // Runs from 1 to size - 1, so neither half is empty. The number of cuts grows with the text,
    // hence the bound of 200 bytes.
    for (qsizetype cut = 1; cut < text.size() && text.size() <= 200; ++cut)
        splits << QByteArrayList{text.left(cut), text.mid(cut)};
    // The seed depends on the length alone, so a text is cut alike in every run and a failure can
    // be repeated.
    QRandomGenerator random(quint32(text.size()) * 7919u + 13u);
    for (int round = 0; round < 8; ++round) {
        QByteArrayList pieces;
        for (qsizetype at = 0; at < text.size();) {
            // bounded(n) gives 0 to n - 1, so the first four rounds make pieces of 1 to 7 bytes
            // and the last four of 1 to 70000. The 1 added keeps the loop moving and the pieces
            // from being empty.
            const qsizetype size = 1 + random.bounded(round < 4 ? 7 : 70000);
            // mid() stops at the end of the text, so the last piece may be shorter than `size`.
            pieces << text.mid(at, size);
            at += size;
        }
        splits << pieces;
    }
    return splits;
}

// The base is constructed before the members, so store, selection and path() are ready when the
// handler is made from them.
struct HandlerFixture : StoreFixture {
    // The fourth argument is given here and left out in builtInPageWhenNoPageFile. With it as
    // given here, a missing page file leads to a 500, as missingPageIs500 expects, and not to the
    // built-in page.
    RequestHandler handler{store, selection, path(QStringLiteral("VektanD_offline.html")), QString()};

    QByteArray answer(const QByteArray& parameterText)
    {
        ParameterReader parameters(parameterText);
        ByteSink sink;
        handler.respond(parameters, sink);
        return sink.bytes;
    }

    // The answer to a body that comes in these pieces and then ends as `end` says.
    QByteArray answerInPieces(const QByteArrayList& pieces, ReadOutcome end, ReadOutcome* outcome = nullptr)
    {
        ScriptedBody body;
        body.pieces = pieces;
        body.end = end;
        // The query is empty, so the body alone makes up the parameters.
        ParameterReader parameters(&body, QByteArray());
        ByteSink sink;
        // The outcome tells whether the body came to its regular end. cutOffStoreLeavesTheOldFile
        // compares it with the one that was scripted.
        const ReadOutcome ended = handler.respond(parameters, sink);
        if (outcome)
            *outcome = ended;
        return sink.bytes;
    }
};

// Slots with a *_data partner run once per row of it. Most tests build their own fixture inside
// the slot, or inside the loop over the cuts, so no files carry over from one case to the next.
class TestRequestHandling : public QObject {
    Q_OBJECT
private slots:
    // The web side never reads or writes through a link that leads out of the configurations
    // directory (someone else's link in a shared directory, to this user's private files); a
    // link that stays inside works as the file it names.
    void linksOutOfTheDirectoryAreNotFollowed_data()
    {
        // A leading @ stands for the absolute path of the temporary directory, which is not known
        // until the test runs.
        QTest::addColumn<QByteArray>("link"); // where k.txt leads, from the directory
        QTest::addColumn<bool>("outside");
        QTest::newRow("to a file outside") << QByteArray("../outside/private.txt") << true;
        QTest::newRow("absolute, outside") << QByteArray("@/outside/private.txt") << true;
        // k.txt names a file inside the directory that is itself a link to the outside, so looking
        // at the first step alone would not be enough.
        QTest::newRow("to a link that leads outside") << QByteArray("hop.txt") << true;
        // A link to a file that does not exist yet: a store that followed it would create that
        // file outside.
        QTest::newRow("to nothing outside") << QByteArray("../outside/none.txt") << true;
        QTest::newRow("to a file inside") << QByteArray("a.txt") << false;
        QTest::newRow("to a file in a folder inside") << QByteArray("sub/real.txt") << false;
        // The path leaves the directory and returns to it. What counts is where it ends, not the
        // ".." on the way.
        QTest::newRow("out and back in") << QByteArray("../configs/a.txt") << false;
    }

    void linksOutOfTheDirectoryAreNotFollowed()
    {
        QFETCH(QByteArray, link);
        QFETCH(bool, outside);
        QTemporaryDir root;
        // The path as the bytes the file system uses, since symlink() takes those and not a
        // QString.
        const QByteArray top = QFile::encodeName(root.path());
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("configs/sub")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("outside")));
        const auto write = [&top](const char* path, const QByteArray& bytes) {
            QFile f(QFile::decodeName(top + '/' + path));
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // A missing file reads as "(none)", so it can be told from an empty one.
        const auto read = [&top](const char* path) {
            QFile f(QFile::decodeName(top + '/' + path));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
        };
        QVERIFY(write("outside/private.txt", "secret"));
        QVERIFY(write("configs/a.txt", "{\"a\":1}"));
        QVERIFY(write("configs/sub/real.txt", "{\"sub\":1}"));
        // The system resolves a relative link from the directory that holds it, here configs, so
        // "../outside" leads to the neighbour directory.
        QVERIFY(::symlink("../outside/private.txt", (top + "/configs/hop.txt").constData()) == 0);
        // "@/outside/private.txt" becomes top + "/outside/private.txt"; other rows are used as
        // they stand.
        const QByteArray target = link.startsWith('@') ? top + link.mid(1) : link;
        QVERIFY(::symlink(target.constData(), (top + "/configs/k.txt").constData()) == 0);

        ConfigStore store;
        store.settings().setConfigsDir(root.path() + QStringLiteral("/configs"));
        const SelectedName selection;
        // No page is asked for in this test, so the two page paths play no part.
        const RequestHandler handler(store, selection, QString(), QString());
        const auto answer = [&handler](const QByteArray& text) {
            ParameterReader parameters(text);
            ByteSink sink;
            handler.respond(parameters, sink);
            return sink.bytes;
        };
        // The read goes first, as the store after it may change the file.
        const QByteArray readAnswer = answer("OFFgetcon=k");
        // The second parameter decodes to {"new":1}.
        const QByteArray storeAnswer = answer("OFFsendcon=k&%7B%22new%22%3A1%7D");
        if (outside) {
            // The read is answered like one of a missing file and the store as forbidden.
            QVERIFY2(readAnswer.startsWith("HTTP/1.1 404 Not Found"), readAnswer.constData());
            QVERIFY(!readAnswer.contains("secret"));
            QVERIFY2(storeAnswer.startsWith("HTTP/1.1 403 Forbidden"), storeAnswer.constData());
            QCOMPARE(read("outside/private.txt"), QByteArray("secret"));
            // Still missing in every outside row, so the store through the dangling link created
            // nothing.
            QCOMPARE(read("outside/none.txt"), QByteArray("(none)"));
            // Looks for leftovers as well: a temporary file or a backup written next to the link's
            // target would appear in this list, a hidden one included.
            QCOMPARE(QDir(root.path() + QStringLiteral("/outside")).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"private.txt"});
        } else {
            QVERIFY2(readAnswer.startsWith("HTTP/1.1 200 OK"), readAnswer.constData());
            QVERIFY2(storeAnswer.startsWith("HTTP/1.1 200 OK"), storeAnswer.constData());
            // Written through the link into the file it names, which stays a link.
            QCOMPARE(read("configs/k.txt"), QByteArray("{\"new\":1}\r\n"));
            // The content alone does not prove this: a new file renamed over k.txt would hold the
            // same bytes but would have replaced the link.
            QVERIFY(QFileInfo(QFile::decodeName(top + "/configs/k.txt")).isSymLink());
        }
    }
    // How each command answers a failure of each kind met on the way, errno values as the
    // store and the file reader meet them.
    void failedCommandStatuses_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        // The enum values travel as int, a type QTest can keep in a column without registration,
        // and are cast back in the test.
        const int read = int(FailedCommand::Read);
        const int store = int(FailedCommand::Store);
        const int list = int(FailedCommand::ListBackups);
        // For a read, the three shortages of descriptors or memory are the server's trouble and
        // give 500; the other failures below are answered as if the file were not there.
        QTest::newRow("read, no descriptor left here") << read << EMFILE << 500;
        QTest::newRow("read, none left in the system") << read << ENFILE << 500;
        QTest::newRow("read, no memory") << read << ENOMEM << 500;
        QTest::newRow("read, no permission") << read << EACCES << 404;
        QTest::newRow("read, gone") << read << ENOENT << 404;
        QTest::newRow("read, the device failed") << read << EIO << 404;
        // A store answers 400 for whatever went wrong, even for the missing descriptor that makes
        // a read a 500.
        QTest::newRow("store, disk full") << store << ENOSPC << 400;
        QTest::newRow("store, no descriptor left") << store << EMFILE << 400;
        QTest::newRow("listing, no descriptor left") << list << EMFILE << 500;
        QTest::newRow("listing, no permission") << list << EACCES << 500;
    }

    void failedCommandStatuses()
    {
        QFETCH(int, command);
        QFETCH(int, error);
        QFETCH(int, status);
        // Goes the whole way from the errno value through its failure kind to the status, so a
        // change in either mapping shows here.
        QCOMPARE(failedCommandStatus(FailedCommand(command), failureKindOf(error)), status);
        // A 500 of a read always says what ran short.
        if (FailedCommand(command) == FailedCommand::Read && status == 500)
            QVERIFY(!resourceShortageText(error).isEmpty());
    }

    void parameters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("list");
        // No text gives no parameters at all, not a single empty one.
        QTest::newRow("empty") << QByteArray() << QByteArrayList();
        QTest::newRow("plus is a blank") << QByteArray("a+b") << QByteArrayList{"a b"};
        // An escaped plus stays a plus: replacing pluses by blanks after the escapes were decoded
        // would turn it into a blank.
        QTest::newRow("encoded plus") << QByteArray("a%2Bb") << QByteArrayList{"a+b"};
        QTest::newRow("encoded ampersand") << QByteArray("a%26b") << QByteArrayList{"a&b"};
        QTest::newRow("encoded CR LF") << QByteArray("a%0D%0Ab") << QByteArrayList{"a\r\nb"};
        QTest::newRow("lower-case hex") << QByteArray("%d0%9f") << QByteArrayList{"\xD0\x9F"};
        // A decoded 0 is left out, whereas a raw NUL further down ends the whole text.
        QTest::newRow("encoded NUL dropped") << QByteArray("a%00b") << QByteArrayList{"ab"};
        // The percent sign goes together with the two characters after it, valid or not.
        QTest::newRow("invalid escape dropped") << QByteArray("a%zzb") << QByteArrayList{"ab"};
        // At the end of a piece one digit is enough: %A gives the value 10, a line feed.
        QTest::newRow("one digit at the end") << QByteArray("abc%A") << QByteArrayList{"abc\n"};
        QTest::newRow("one lower-case digit at the end") << QByteArray("ab%4") << QByteArrayList{"ab\x04"};
        QTest::newRow("one digit at the end of a piece") << QByteArray("abc%a&x%9") << QByteArrayList{"abc\n", "x\t"};
        // The single digit 0 gives the value 0, and that is dropped like %00.
        QTest::newRow("one zero digit at the end dropped") << QByteArray("ab%0") << QByteArrayList{"ab"};
        QTest::newRow("one non-digit at the end dropped") << QByteArray("ab%G") << QByteArrayList{"ab"};
        QTest::newRow("one digit at the end of the largest piece")
            << QByteArray("OFFsendcon=n&") + QByteArray(5000, 'y') + "%D"
            << QByteArrayList{"OFFsendcon=n", QByteArray(5000, 'y') + "\r"};
        QTest::newRow("lone percent at end") << QByteArray("ab%") << QByteArrayList{"ab"};
        QTest::newRow("escape with one bad digit dropped") << QByteArray("a%4zb") << QByteArrayList{"ab"};
        QTest::newRow("escapes and pluses in a row") << QByteArray("%41+%42++c%") << QByteArrayList{"A B  c"};
        QTest::newRow("long plain run") << QByteArray(100000, 'x') + "%41"
                                        << QByteArrayList{QByteArray(100000, 'x') + "A"};
        QTest::newRow("largest piece in the middle")
            << QByteArray("OFFsendcon=n&") + QByteArray("%7B+x%22").repeated(5000) + "&tail%41"
            << QByteArrayList{"OFFsendcon=n", QByteArray("{ x\"").repeated(5000), "tailA"};
        // %25 becomes a percent sign, and the 41 after it is plain text. Decoding twice would give
        // "A".
        QTest::newRow("encoded percent decoded once") << QByteArray("%2541") << QByteArrayList{"%41"};
        QTest::newRow("trailing empty piece") << QByteArray("a&") << QByteArrayList{"a", ""};
        QTest::newRow("leading empty piece") << QByteArray("&b") << QByteArrayList{"", "b"};
        // The size is passed because the constructor would otherwise stop at the NUL. What follows
        // that byte is ignored, the ampersand included.
        QTest::newRow("raw NUL ends the text") << QByteArray("a&b\0&c", 6) << QByteArrayList{"a", "b"};
        // Only the ampersand separates; an equals sign is ordinary text.
        QTest::newRow("equals kept") << QByteArray("OFFsendcon=a&x=1&y") << QByteArrayList{"OFFsendcon=a", "x=1", "y"};
        QTest::newRow("percent before an ampersand") << QByteArray("a%&b%") << QByteArrayList{"a", "b"};
        QTest::newRow("one digit before an ampersand") << QByteArray("a%4&%4") << QByteArrayList{"a\x04", "\x04"};
        // The two characters after a percent sign are taken unseen. "%%4" is dropped, "1" stays,
        // "+" is a blank, "%+4" is dropped and the last "+" is a blank, which leaves "1" and two
        // blanks.
        QTest::newRow("percent taken as a digit") << QByteArray("%%41+%+4+") << QByteArrayList{"1  "};
        QTest::newRow("escaped UTF-8 name")
            << QByteArray("OFFsendcon=%D0%9E%D1%84%D0%B8%D1%81&%E2%84%96")
            << QByteArrayList{"OFFsendcon=\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81", "\xE2\x84\x96"};
        QTest::newRow("raw UTF-8 name") << QByteArray("OFFgetcon=\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81+\xE2\x84\x96")
                                        << QByteArrayList{"OFFgetcon=\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81 \xE2\x84\x96"};
        QTest::newRow("NUL first") << QByteArray("\0a&b", 4) << QByteArrayList();
        // The ampersand has already opened a second parameter, which the NUL leaves empty; in the
        // row above nothing was opened yet, so the list is empty.
        QTest::newRow("NUL after an ampersand") << QByteArray("a&\0b", 4) << QByteArrayList{"a", ""};
    }

    void parameters()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, list);
        QCOMPARE(parameterList(text), list);
        // The text in a buffer of its own, shared with nobody, decodes alike.
        QCOMPARE(parameterList(QByteArray(text.constData(), text.size())), list);
    }

    // The body comes as the connection gives it: every cut must decode as the whole text does.
    void parametersInPieces_data() { parameters_data(); }

    void parametersInPieces()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, list);
        // Escapes of three characters are cut at each place inside them, so the reader has to
        // carry a half-read escape over to the next piece.
        for (const QByteArrayList& pieces : splitsOf(text)) {
            ScriptedBody body;
            body.pieces = pieces;
            ParameterReader reader(&body, QByteArray());
            QCOMPARE(parameterList(reader), list);
            // After the last parameter the reader still has to report that the body came to its
            // regular end.
            QCOMPARE(reader.finish(), ReadOutcome::Request);
        }
        // The same text as the query after a body: it follows the body after CR LF.
        ScriptedBody body;
        body.pieces = QByteArrayList{"b", "=", "2"};
        ParameterReader joined(&body, text);
        // With an empty query no CR LF is added, so the text is then just "b=2".
        QCOMPARE(parameterList(joined), parameterList(text.isEmpty() ? QByteArray("b=2") : "b=2\r\n" + text));
    }

    void parameterTextJoinsBodyAndQuery()
    {
        QCOMPARE(parametersOfRequest(QByteArray(), "/"), QByteArrayList());
        // A question mark with nothing after it counts as no query.
        QCOMPARE(parametersOfRequest(QByteArray(), "/?"), QByteArrayList());
        QCOMPARE(parametersOfRequest(QByteArray(), "/x?q=1"), QByteArrayList{"q=1"});
        // CR LF does not separate parameters, so body and query run together into one unless an
        // ampersand stands between them.
        QCOMPARE(parametersOfRequest("b=2", "/x?q=1"), QByteArrayList{"b=2\r\nq=1"});
        QCOMPARE(parametersOfRequest("b=2", "/"), QByteArrayList{"b=2"});
    }

    void workedExample()
    {
        HandlerFixture fx;
        // Seven bytes on disk without a final line break. The answer adds CR LF, hence the
        // Content-Length of 9.
        fx.writeBytes(QStringLiteral("office.txt"), "{\"a\":1}");
        QCOMPARE(fx.answer("OFFgetcon=office"),
                 "HTTP/1.1 200 OK\r\n" + kNoCache +
                     "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"a\":1}\r\n");
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("response");
        // The name is valid but there is no such file, so this is 404; the rows below fail
        // earlier, on the form of the request, with 400.
        QTest::newRow("no such configuration") << QByteArray("OFFgetcon=none") << kNotFound;
        QTest::newRow("empty name") << QByteArray("OFFgetcon=") << kBadRequest;
        QTest::newRow("parent path") << QByteArray("OFFgetcon=../x") << kBadRequest;
        QTest::newRow("slash") << QByteArray("OFFgetcon=a/b") << kBadRequest;
        // The name has to be checked after decoding, or this slash would pass.
        QTest::newRow("encoded slash") << QByteArray("OFFgetcon=a%2Fb") << kBadRequest;
        QTest::newRow("backslash") << QByteArray("OFFgetcon=a%5Cb") << kBadRequest;
        QTest::newRow("dot") << QByteArray("OFFgetcon=.") << kBadRequest;
        QTest::newRow("dot dot") << QByteArray("OFFgetcon=..") << kBadRequest;
        QTest::newRow("other case") << QByteArray("offgetcon=a") << kBadRequest;
        // Only the first parameter can be the command.
        QTest::newRow("command not first") << QByteArray("x=1&OFFgetcon=a") << kBadRequest;
        // A store needs a second parameter. An empty one is enough, as storeInPieces shows with
        // "OFFsendcon=a&"; here it is missing.
        QTest::newRow("store without text") << QByteArray("OFFsendcon=a") << kBadRequest;
        // FF and FE occur in no valid UTF-8, so these bytes cannot be made into a name.
        QTest::newRow("store with bad UTF-8") << QByteArray("OFFsendcon=%FF%FE&t") << kBadRequest;
        QTest::newRow("store outside") << QByteArray("OFFsendcon=..&t") << kBadRequest;
        QTest::newRow("unknown") << QByteArray("hello") << kBadRequest;
    }

    void refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, response);
        HandlerFixture fx;
        // The file exists so that a name such as "a" could be served: a refusal is then due to the
        // request and not to a missing file.
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        QCOMPARE(fx.answer(text), response);
        // No refused request may leave a file behind or remove one.
        QCOMPARE(fx.entries(), QStringList({"a.txt"}));
    }

    void storeWritesTheSecondParameterAndQueuesARefresh_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("extra parameters ignored") << QByteArray("OFFsendcon=a&x=1&y") << QByteArray("x=1\r\n");
        // The blank comes from the plus, %2B gives "+", %26 gives "&", %00 vanishes before the 4,
        // and a final CR LF is added since the text does not end in a line break.
        QTest::newRow("decoded text") << QByteArray("OFFsendcon=a&1+2%2B3%26%0D%0A%004")
                                      << QByteArray("1 2+3&\r\n4\r\n");
    }

    void storeWritesTheSecondParameterAndQueuesARefresh()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, onDisk);
        HandlerFixture fx;
        // Reset after the setup, so that only the store under test is counted.
        fx.changes = 0;
        QCOMPARE(fx.answer(text), kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), onDisk);
        // Exactly one: no refresh and a second one would both be wrong.
        QCOMPARE(fx.changes.load(), 1);
    }

    void storeInPieces_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("decoded text") << QByteArray("OFFsendcon=a&1+2%2B3%26%0D%0A%004&rest")
                                      << QByteArray("1 2+3&\r\n4\r\n");
        // The text ends in a line break already, so none is added. A single LF or CR, as in the
        // next rows, counts as one too.
        QTest::newRow("ends with an escaped CR LF") << QByteArray("OFFsendcon=a&x%0D%0A") << QByteArray("x\r\n");
        QTest::newRow("ends with an escaped LF") << QByteArray("OFFsendcon=a&x%0a") << QByteArray("x\n");
        QTest::newRow("ends with a one-digit escape") << QByteArray("OFFsendcon=a&x%D") << QByteArray("x\r");
        // The dropped 0 must not count as the last character: the text ends with the CR before it,
        // and nothing is added.
        QTest::newRow("ends with an escape giving 0") << QByteArray("OFFsendcon=a&x%0D%00") << QByteArray("x\r");
        QTest::newRow("ends with a raw CR") << QByteArray("OFFsendcon=a&x\r&y") << QByteArray("x\r");
        // An empty text does not end in a line break either, so the file gets a lone CR LF.
        QTest::newRow("empty text") << QByteArray("OFFsendcon=a&") << QByteArray("\r\n");
        // The last letter comes as raw UTF-8 and the others as escapes, so a cut can also fall
        // inside a raw character.
        QTest::newRow("Cyrillic name and text")
            << QByteArray("OFFsendcon=%D0%B0&%D0%AF%0D%0A\xD0\xAF") << QByteArray("\xD0\xAF\r\n\xD0\xAF\r\n");
        // Built in parallel with its decoded form; for i = 1 both add a CR LF, two blanks and
        // "k1": 7 with a comma. It is longer than 4096 bytes, so splitsOf cuts it only into random
        // pieces.
        QByteArray large = "{";
        QByteArray largeText = "{";
        for (int i = 0; i < 20000; ++i) {
            large += "%0D%0A++%22k" + QByteArray::number(i) + "%22%3A+" + QByteArray::number(i * 7) + ",";
            largeText += "\r\n  \"k" + QByteArray::number(i) + "\": " + QByteArray::number(i * 7) + ",";
        }
        QTest::newRow("300 KiB of escapes") << "OFFsendcon=a&" + large << largeText + "\r\n";
    }

    // A store's text goes to the file as it is decoded: the file must be the same whatever
    // pieces it came in, the final line break included.
    void storeInPieces()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, onDisk);
        // The first of these names begins with the Cyrillic letter that looks like a Latin a, so
        // the two literals differ although they look alike.
        const QString file = text.startsWith("OFFsendcon=%D0%B0") ? QStringLiteral("а.txt") : QStringLiteral("a.txt");
        for (const QByteArrayList& pieces : splitsOf(text)) {
            HandlerFixture fx;
            // An older file is in place, so each store has to replace its content and not merely
            // create it.
            fx.writeBytes(file, "old");
            fx.changes = 0;
            QCOMPARE(fx.answerInPieces(pieces, ReadOutcome::Request), kStored);
            QCOMPARE(fx.readBytes(file), onDisk);
            // No temporary file may remain beside the stored one.
            QCOMPARE(fx.entries(), QStringList{file});
            QCOMPARE(fx.changes.load(), 1);
        }
    }

    void cutOffStoreLeavesTheOldFile_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("end");
        const int silent = int(ReadOutcome::Silent);
        const int tooLarge = int(ReadOutcome::TooLarge);
        // Long enough that a good part of the text has been decoded before the body breaks off.
        const QByteArray text = "OFFsendcon=a&" + QByteArray("%7B%22x%22%3A1%7D").repeated(20000);
        QTest::newRow("closed in the name") << QByteArray("OFFsendcon=") << silent;
        QTest::newRow("closed in the text") << text.left(text.size() / 2) << silent;
        // The text itself is complete here, yet the body did not end properly. The new file may
        // therefore take its place only after the end of the body is known.
        QTest::newRow("closed after the text") << text << silent;
        // Later parameters are ignored, but they still have to arrive before the store counts as
        // whole.
        QTest::newRow("closed in a later parameter") << text + "&more" << silent;
        QTest::newRow("too large in the text") << text.left(text.size() / 2) << tooLarge;
        QTest::newRow("too large after the text") << text + "&more" << tooLarge;
        // A read is held to the same rule, although it changes nothing.
        QTest::newRow("closed in a read") << QByteArray("OFFgetcon=a&x") << silent;
    }

    // A store that does not come whole is not answered and changes nothing: no new text, no
    // backup, no temporary file, no refresh.
    void cutOffStoreLeavesTheOldFile()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, end);
        for (const QByteArrayList& pieces : splitsOf(sent)) {
            HandlerFixture fx;
            // Backups are switched on so that one made too early would show up among the entries.
            fx.store.settings().setMakeBackups(true);
            fx.writeBytes(QStringLiteral("a.txt"), "old");
            fx.changes = 0;
            // Starts as the regular outcome, so the check below fails if respond() does not report
            // the scripted one.
            ReadOutcome outcome = ReadOutcome::Request;
            QCOMPARE(fx.answerInPieces(pieces, ReadOutcome(end), &outcome), QByteArray());
            QCOMPARE(int(outcome), end);
            QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("old"));
            QCOMPARE(fx.entries(), QStringList{"a.txt"});
            QCOMPARE(fx.changes.load(), 0);
        }
    }

    void storeOfACyrillicName()
    {
        HandlerFixture fx;
        QCOMPARE(fx.answer("OFFsendcon=%D0%9E%D1%84%D0%B8%D1%81&{}"), kStored);
        QCOMPARE(fx.readBytes(QStringLiteral("Офис.txt")), QByteArray("{}\r\n"));
        // The last four bytes are the stored text with its added CR LF, which shows that the read
        // found the same file under the escaped name.
        QCOMPARE(fx.answer("OFFgetcon=%D0%9E%D1%84%D0%B8%D1%81").right(4), QByteArray("{}\r\n"));
    }

    void failedStoreIs400()
    {
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("a.txt"), "old");
        // Has to stay alive until the store has been answered, as it is what makes the store fail.
        HeldFile reader(fx.path(QStringLiteral("a.txt")), false);
        QVERIFY(reader.locked());
        // The answer says why, for the page to show.
        const QByteArray reason = heldFailure().message.toUtf8();
        // The length is taken from the UTF-8 bytes and not from the characters, which can be
        // fewer.
        QCOMPARE(fx.answer("OFFsendcon=a&new"), "HTTP/1.1 400 Bad Request\r\n" + kNoCache +
                                                    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                                    QByteArray::number(reason.size()) + "\r\n\r\n" + reason);
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("old"));
    }

    void page_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QByteArray>("body");
        // The handler appends this script to the page, with the selected name put between the
        // quotes.
        const QByteArray script = "<script>\r\nvar OFFLINE_CONFIG_NAME = \"";
        QTest::newRow("nothing selected") << QByteArray("<html>\r\n</html>\r\n") << QString()
                                          << "<html>\r\n</html>\r\n" + script + "\";\r\n</script>\r\n";
        // Bare LF breaks are sent as CR LF, and a missing final break is added before the script.
        QTest::newRow("LF breaks, no final break")
            << QByteArray("<p>a\n<p>b") << QStringLiteral("x") << "<p>a\r\n<p>b\r\n" + script + "x\";\r\n</script>\r\n";
        QTest::newRow("name needing escapes")
            << QByteArray("<p>") << QStringLiteral("a\\b\"c\r\nd</script><e\u2028")
            << "<p>\r\n" + script + "a\\\\b\\\"c\\r\\nd\\u003C/script>\\u003Ce\\u2028\";\r\n</script>\r\n";
        // Tab has a short escape, the other control characters get four upper-case hexadecimal
        // digits, and U+2029 is treated like U+2028.
        QTest::newRow("control characters") << QByteArray("<p>") << QStringLiteral("a\tb\x01\x1F\u2029")
                                            << "<p>\r\n" + script + "a\\tb\\u0001\\u001F\\u2029\";\r\n</script>\r\n";
        QTest::newRow("Cyrillic name") << QByteArray("<p>") << QStringLiteral("Склад №2")
                                       << "<p>\r\n" + script + QStringLiteral("Склад №2").toUtf8() +
                                              "\";\r\n</script>\r\n";
    }

    void page()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, selected);
        QFETCH(QByteArray, body);
        HandlerFixture fx;
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), file);
        fx.selection.setSelectedConfigName(selected);
        // No parameters at all is the request for the page.
        QCOMPARE(fx.answer(QByteArray()), "HTTP/1.1 200 OK\r\n" + kNoCache +
                                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    void builtInPageWhenNoPageFile()
    {
        // The plain store fixture, because this handler is built differently from the one in
        // HandlerFixture: the last argument is left to its default.
        StoreFixture fx;
        RequestHandler handler(fx.store, fx.selection, fx.path(QStringLiteral("VektanD_offline.html")));
        const auto page = [&handler] {
            // With round brackets outside, this line would declare a function instead of an
            // object.
            ParameterReader none{QByteArray()};
            ByteSink sink;
            handler.respond(none, sink);
            return sink.bytes;
        };
        QByteArray out = page();
        QVERIFY(out.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(out.contains("<title>"));
        // Also shows that the script follows the page directly and that no selection gives an
        // empty name.
        QVERIFY(out.endsWith("</html>\r\n<script>\r\nvar OFFLINE_CONFIG_NAME = \"\";\r\n</script>\r\n"));
        QVERIFY(!out.contains("\n\n"));       // every break is CR LF
        QVERIFY(!out.contains("src=\"http")); // nothing loaded from elsewhere
        // Its only link is its own icon, inline, so the browser asks for no /favicon.ico.
        QCOMPARE(out.count("<link"), 1);
        // With the count above, this proves that the one link is the icon and that its data is in
        // the page itself.
        QVERIFY(out.contains("<link rel=\"icon\" href=\"data:"));

        // It is embedded uncompressed and in the form it is sent in, so it goes out from the
        // program's own bytes, with no conversion and no copy.
        const QResource resource(QStringLiteral(":/VektanD_offline.html"));
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        // A view straight onto the program's data. That works only since the resource is not
        // compressed, which is checked first.
        const QByteArrayView embedded(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size()));
        TextMeasure measure;
        measure.feed(embedded);
        measure.finish();
        // All three together say that the text needs no change: its breaks are in the stored form,
        // no last one is missing, and the size stays the same.
        QVERIFY(measure.isAsStored() && !measure.addsLastBreak() && measure.storedBytes() == embedded.size());
        QVERIFY(out.contains(embedded.toByteArray() + "<script>"));

        // A page file placed beside the program wins over the built-in page.
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), "<p>mine");
        // The same handler is asked again, so the page file has to be looked for at each request
        // and not just when the handler is made.
        out = page();
        QVERIFY(out.contains("\r\n\r\n<p>mine\r\n<script>"));
    }

    void unreadablePageFileIs500()
    {
        HandlerFixture fx;
        // Something is there, but no file to read.
        QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("VektanD_offline.html")));
        // The body "Cannot open file VektanD_offline.html" has 17 + 20 = 37 characters. A
        // directory in the file's place gives the same answer as a missing file in
        // missingPageIs500.
        QCOMPARE(fx.answer(QByteArray()), "HTTP/1.1 500 Internal Server Error\r\n" + kNoCache +
                                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 37\r\n\r\n"
                                              "Cannot open file VektanD_offline.html");
    }

    void missingPageIs500()
    {
        // The fixture creates no page file, and a page request to this handler does not fall back
        // on the built-in one.
        HandlerFixture fx;
        QCOMPARE(fx.answer(QByteArray()), "HTTP/1.1 500 Internal Server Error\r\n" + kNoCache +
                                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 37\r\n\r\n"
                                              "Cannot open file VektanD_offline.html");
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRequestHandling)
#include "tst_request_handling.moc"
