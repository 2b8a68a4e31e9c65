/*
 * Runs the controller simulator inside the test process and checks it from two sides: raw sockets
 * compare its replies byte for byte, and the program's own client and commands read and write
 * through it. Each test builds its own fixture with its own simulator and starts it before
 * connecting, so no configuration carries over from one test to the next. ReplyReader finds the
 * exact end of a reply, which lets one connection carry several requests. Controllers are indexed
 * from 0 here, while their serial numbers count from 1.
 */
#include "commands/controller_commands.h"
#include "controller_sim/controller_simulator.h"
#include "controller_sim/sample_config.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ends after its last header without the blank line, so a request can add more headers before
// closing its head.
const QByteArray kClientHead = "Host: 127.0.0.1\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy "
                               "Library)\r\n";
// Must stay below kClientHead: globals of one file are initialized in the order of their
// definitions. Besides being a test row, it serves as the second request that shows a connection
// is still usable.
const QByteArray kIdentityRequest = "GET /?GTA_V HTTP/1.1\r\n" + kClientHead + "\r\n";
// Fits the first controller only, as it holds serial VD-000001. The length 26 is 9 + 6 + 5 + 3
// characters and three semicolons, so changing a version here may mean changing the length too.
const QByteArray kIdentityReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                                  "26\r\n\r\nVD-000001;3.7.12;2.4.1;1.3";

QByteArray writeRequest(const QByteArray& text)
{
    // The 7 extra bytes are "conf=" (5) and the closing CR LF (2): the 8 bytes of {"a": 1} give
    // Content-Length 15.
    return "POST / HTTP/1.0\r\n" + kClientHead +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(text.size() + 7) +
           "\r\n\r\nconf=" + text + "\r\n";
}

// A connection that reads one reply at a time: the head, then the body by its length or
// its chunks, so a kept-open connection can carry the next request.
class ReplyReader {
public:
    // Only begins to connect; connected() does the waiting and comes before the first send().
    explicit ReplyReader(quint16 port) { socket_.connectToHost(QStringLiteral("127.0.0.1"), port); }
    bool connected() { return socket_.waitForConnected(10000); }
    void send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        // stopEndsHeldConnections never waits on the socket between sending and stopping, so
        // without the flush its requests could still sit in Qt's buffer. A very large request may
        // leave only in part here; the waits in reply() send the rest.
        socket_.flush();
    }
    // The whole reply as it came, or what came before the connection ended.
    QByteArray reply()
    {
        QByteArray head;
        // Byte by byte, so that reading stops exactly at the blank line and the head holds nothing
        // of the body.
        while (!head.endsWith("\r\n\r\n") && more())
            head += socket_.read(1);
        // Keeping the head in front also serves the chunked loop below: with no data at all, the
        // head's last CR LF followed by "0" and two line ends already matches its end mark.
        QByteArray out = head;
        // Searched in a lower-cased copy, so the header's case doesn't matter; the position is the
        // same in the original head.
        const qsizetype at = head.toLower().indexOf("content-length: ");
        if (at >= 0) {
            // 16 is the length of "content-length: ". With "Content-Length: 26" the CR stands at +
            // 18, so two characters are taken as the number.
            const qint64 length = head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            // Asks for no more than the body still lacks, leaving any later bytes in the socket
            // for the next call or for closedByServer() to find.
            while (out.size() < head.size() + length && more())
                out += socket_.read(head.size() + length - out.size());
            return out;
        }
        // Chunked: size lines and data until the last chunk and its line.
        while (!out.endsWith("\r\n0\r\n\r\n") && more())
            out += socket_.read(1);
        return out;
    }
    // True when the server closes the connection with nothing more to say.
    bool closedByServer()
    {
        // waitForDisconnected() returns false on a socket that is already unconnected, so a close
        // that came earlier has to be recognized by the state. Unread bytes mean the server sent
        // more than the reply.
        if (socket_.state() == QAbstractSocket::UnconnectedState)
            return socket_.bytesAvailable() == 0;
        return socket_.waitForDisconnected(10000) && socket_.bytesAvailable() == 0;
    }

private:
    // Buffered bytes are checked first because waitForReadyRead() waits for new data and would
    // time out with a complete reply already in the buffer. False means the connection ended or
    // ten seconds passed without data.
    bool more() { return socket_.bytesAvailable() > 0 || socket_.waitForReadyRead(10000); }
    QTcpSocket socket_;
};

// Joins the data of a chunked body. In "3\r\nabc\r\n0\r\n\r\n" the first size line ends at 1, the
// data starts at 3, and the next size line is at 1 + 2 + 3 + 2 = 8, where the 0 ends the loop. A
// size that isn't hexadecimal reads as 0 and also ends it, so a damaged body comes back short and
// fails the caller's comparison.
QByteArray dechunked(const QByteArray& body)
{
    QByteArray out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = body.indexOf("\r\n", at);
        const int size = body.mid(at, end - at).toInt(nullptr, 16);
        if (end < 0 || size == 0)
            return out;
        out += body.mid(end + 2, size);
        at = end + 2 + size + 2;
    }
}

struct SimFixture {
    QTemporaryDir tmp;
    ControllerSimulator sim;
    explicit SimFixture(SimOptions options) : sim(std::move(options)) {}
    // Prints the simulator's error before reducing it to a bool, since QVERIFY on the result would
    // show only the expression that failed.
    bool start()
    {
        const Result<void> started = sim.start();
        if (!started)
            qWarning("%s", qPrintable(started.error()));
        return started.ok();
    }
    // The slash is already in the pattern, so rest starts with the query: index 1 and "?GTA_G" ask
    // the controller with serial VD-000002.
    QString url(int index, const char* rest) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(sim.port(index)).arg(QLatin1String(rest));
    }
};

SimOptions withCount(int count)
{
    SimOptions o;
    o.count = count;
    return o;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that can't be opened from passing as an empty one, which matters for
    // the "empty" row of the write test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// The simulator in this process, asked over the wire as the program's client asks.
class TestControllerSim : public QObject {
    Q_OBJECT
private slots:
    // Each request's reply, byte for byte, and whether the connection stays for the next one.
    void answersEachRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected"); // {config} stands for the configuration
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("identity") << kIdentityRequest << kIdentityReply << true;
        QTest::newRow("configuration") << QByteArray("GET /?GTA_G HTTP/1.1\r\n" + kClientHead + "\r\n")
                                       << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain; "
                                                     "charset=utf-8\r\nContent-Length: {length}\r\n\r\n{config}")
                                       << true;
        QTest::newRow("unknown query") << QByteArray("GET /?GTA_X HTTP/1.1\r\n" + kClientHead + "\r\n")
                                       << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; "
                                                     "charset=utf-8\r\nContent-Length: 13\r\n\r\n404 Not Found")
                                       << true;
        QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\n\r\n")
                              << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; "
                                            "charset=utf-8\r\nContent-Length: 13\r\n\r\n404 Not Found")
                              << true;
        // Same body, with one header added at the end of the head; the replacement hits once
        // because the body holds no blank line.
        QTest::newRow("identity, HTTP/1.0")
            << QByteArray("GET /?GTA_V HTTP/1.0\r\n\r\n")
            << QByteArray(kIdentityReply).replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n") << false;
        // The request spells the value "Close", so this row also covers matching it without regard
        // to case.
        QTest::newRow("identity, Connection: close")
            << QByteArray("GET /?GTA_V HTTP/1.1\r\nConnection: Close\r\n\r\n")
            << QByteArray(kIdentityReply).replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n") << false;
        QTest::newRow("write") << writeRequest("{\"a\": 1}")
                               << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain; "
                                             "charset=utf-8\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK")
                               << false;
        // The length matches the 4 bytes sent, so the refusal can only come from what the body
        // says.
        QTest::newRow("post without conf=")
            << QByteArray("POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\nx=1\n")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                          "13\r\nConnection: close\r\n\r\n404 Not Found")
            << false;
        // The body is taken by its length only, up to the simulator's bound of 64 MiB.
        const QByteArray tooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Length: 21\r\nConnection: close\r\n\r\n413 Payload Too Large";
        constexpr qsizetype kBound = qsizetype{64} * 1024 * 1024;
        // The 7 bytes that writeRequest adds bring the body to exactly 67108864, the largest
        // length still accepted.
        QTest::newRow("write at the bound")
            << writeRequest(QByteArray(kBound - 7, 'x'))
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain; "
                          "charset=utf-8\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK")
            << false;
        // No body follows: the refusal has to come from the header alone, without waiting for
        // bytes.
        QTest::newRow("length past the bound")
            << QByteArray("POST / HTTP/1.0\r\nContent-Length: " + QByteArray::number(kBound + 1) + "\r\n\r\n")
            << tooLarge << false;
        // The leading digits must not be taken as a length of 12.
        QTest::newRow("length not a number")
            << QByteArray("POST / HTTP/1.0\r\nContent-Length: 12abc\r\n\r\n") << tooLarge << false;
        QTest::newRow("negative length") << QByteArray("POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n") << tooLarge
                                         << false;
        QTest::newRow("chunked body") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                      << QByteArray("HTTP/1.1 411 Length Required\r\nContent-Type: text/plain; "
                                                    "charset=utf-8\r\nContent-Length: 19\r\nConnection: "
                                                    "close\r\n\r\n411 Length Required")
                                      << false;
    }

    void answersEachRequest()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        QFETCH(bool, staysOpen);
        SimFixture fx(withCount(1));
        QVERIFY(fx.start());
        const QByteArray config = fx.sim.configuration(0);
        // The length goes in first, so nothing inside the configuration can be mistaken for the
        // {length} mark. Rows without marks stay as they are.
        expected.replace("{length}", QByteArray::number(config.size())).replace("{config}", config);
        ReplyReader client(fx.sim.port(0));
        QVERIFY(client.connected());
        client.send(request);
        QCOMPARE(client.reply(), expected);
        if (!staysOpen) {
            QVERIFY(client.closedByServer());
            return;
        }
        // The same connection takes the next request.
        client.send(kIdentityRequest);
        // Also shows that the first reply ended where its length said: a stray byte after it would
        // stand at the front of this one.
        QCOMPARE(client.reply(), kIdentityReply);
    }

    // A write replaces the configuration: the next read gives the text as sent, without the
    // line break that ends the request body, and --state keeps it in <serial>.txt.
    void writeReplacesTheConfiguration_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("json") << QByteArray("{\"сеть\": {\"ip\": \"10.0.0.7\"}}");
        // The request is labelled as a form, yet &, +, % and = must arrive undecoded. The text's
        // own final CR LF stays, because only the one added by writeRequest is dropped.
        QTest::newRow("line breaks kept") << QByteArray("{\r\n  \"a\": \"&+%=\"\r\n}\r\n");
        QTest::newRow("empty") << QByteArray();
    }

    void writeReplacesTheConfiguration()
    {
        QFETCH(QByteArray, text);
        // Declared before the fixture, so the directory outlives the simulator that writes into
        // it.
        QTemporaryDir state;
        SimOptions options = withCount(2);
        options.stateDir = state.path();
        SimFixture fx(options);
        QVERIFY(fx.start());
        // Kept to show at the end that a write to one controller leaves its neighbour alone.
        const QByteArray other = fx.sim.configuration(0);
        {
            ReplyReader client(fx.sim.port(1));
            QVERIFY(client.connected());
            client.send(writeRequest(text));
            QVERIFY(client.reply().endsWith("\r\n\r\nOK"));
        }
        ControllerClient reader;
        const ControllerReply reply = reader.fetchUrlText(fx.url(1, "?GTA_G"));
        QCOMPARE(reply.outcome, Outcome::Ok);
        QCOMPARE(reply.body, text);
        QCOMPARE(fileBytes(fx.sim.stateFile(1)), text);
        // The exact listing, hidden files included, shows that only the controller written to has
        // a file and that no temporary file remains.
        QCOMPARE(QDir(state.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"VD-000002.txt"});
        QCOMPARE(fx.sim.configuration(0), other);
    }

    // A controller's own state file wins over the common config file: the second of three keeps
    // its stored text, while the others get the given text with each {serial} replaced by their
    // own.
    void startsFromTheStateDirectoryOrTheConfigFile()
    {
        QTemporaryDir tmp;
        const QString stateDir = tmp.path() + QStringLiteral("/state");
        QVERIFY(QDir().mkpath(stateDir));
        QFile kept(stateDir + QStringLiteral("/VD-000002.txt"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("{\"kept\": true}\n");
        // Closed before the simulator starts, so that the buffered text is on disk when it is
        // read.
        kept.close();
        QFile given(tmp.path() + QStringLiteral("/given.txt"));
        QVERIFY(given.open(QIODevice::WriteOnly));
        given.write("{\"serial\": \"{serial}\", \"again\": \"{serial}\"}");
        given.close();

        SimOptions options = withCount(3);
        options.stateDir = stateDir;
        options.configFile = given.fileName();
        SimFixture fx(options);
        QVERIFY(fx.start());
        QCOMPARE(fx.sim.configuration(0), QByteArray("{\"serial\": \"VD-000001\", \"again\": \"VD-000001\"}"));
        QCOMPARE(fx.sim.configuration(1), QByteArray("{\"kept\": true}\n"));
        QCOMPARE(fx.sim.configuration(2), QByteArray("{\"serial\": \"VD-000003\", \"again\": \"VD-000003\"}"));
    }

    // The built-in sample: JSON, of a realistic size, in Russian, and each controller's own.
    void sampleIsAPlausibleConfiguration()
    {
        QSet<QByteArray> seen;
        for (const int number : {1, 2, 3, 8, 9, 500, 1000}) {
            const QByteArray serial = ControllerSimulator::serialFor(number);
            const QByteArray text = sampleConfiguration(number, serial);
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
            // Between 5120 and 20480 bytes.
            QVERIFY2(text.size() >= 5 * 1024 && text.size() <= 20 * 1024, QByteArray::number(text.size()));
            // A missing key gives an empty string here, so it fails the comparison too.
            QCOMPARE(doc[QStringLiteral("устройство")][QStringLiteral("серийный_номер")].toString(),
                     QString::fromLatin1(serial));
            for (const char* key : {"сеть", "входы", "выходы", "пользователи"})
                QVERIFY2(!doc[QString::fromUtf8(key)].isUndefined(), key);
            QVERIFY(text.endsWith('\n'));
            // With the serial replaced by one common word, texts that differ in nothing else fall
            // together in the set, and the count of 7 below fails. The copy is needed because
            // replace() changes its object.
            seen.insert(QByteArray(text).replace(serial, "serial"));
        }
        QCOMPARE(seen.size(), 7);
    }

    // A null text: the built-in sample, several chunks and a short last one.
    void chunkedRepliesCarryTheConfiguration_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::newRow("sample") << QByteArray();
        QTest::newRow("a whole number of chunks") << QByteArray(2048, 'x');
    }

    void chunkedRepliesCarryTheConfiguration()
    {
        QFETCH(QByteArray, given);
        SimOptions options = withCount(1);
        options.chunked = true;
        QTemporaryDir tmp;
        // Tests for null, not for empty: only a null text leaves configFile unset and so selects
        // the built-in sample.
        if (!given.isNull()) {
            // The file is closed at the end of this block, which writes its buffer out before the
            // simulator is built and started.
            QFile file(tmp.filePath(QStringLiteral("given.txt")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(given), given.size());
            options.configFile = file.fileName();
        }
        SimFixture fx(options);
        QVERIFY(fx.start());
        const QByteArray config = fx.sim.configuration(0);
        if (!given.isNull())
            QCOMPARE(config, given);
        ReplyReader raw(fx.sim.port(0));
        QVERIFY(raw.connected());
        raw.send("GET /?GTA_G HTTP/1.1\r\n" + kClientHead + "\r\n");
        const QByteArray reply = raw.reply();
        // The 4 bytes of the blank line stay with the head, so a header can be found with its line
        // ends even when it comes last.
        const qsizetype bodyAt = reply.indexOf("\r\n\r\n") + 4;
        QVERIFY(reply.left(bodyAt).contains("\r\nTransfer-Encoding: chunked\r\n"));
        QVERIFY(!reply.left(bodyAt).contains("Content-Length"));
        // One chunk whose data has no CR LF gives exactly four: after its size, after its data,
        // and two after the final 0.
        QVERIFY(reply.mid(bodyAt).count("\r\n") > 4); // more than one chunk
        QCOMPARE(dechunked(reply.mid(bodyAt)), config);
        // The identity is not chunked, and the connection stays.
        raw.send(kIdentityRequest);
        QCOMPARE(raw.reply(), kIdentityReply);

        ControllerClient client;
        // The program's client must undo the chunks to the same bytes as dechunked() above.
        const ControllerReply read = client.fetchUrlText(fx.url(0, "?GTA_G"));
        QCOMPARE(read.outcome, Outcome::Ok);
        QCOMPARE(read.body, config);
    }

    // The silent controller takes the connection and never answers; the others do.
    void silentControllerNeverAnswers()
    {
        SimOptions options = withCount(3);
        // Counted from 1, unlike the index of port() and url(): 2 is index 1, so the loop below
        // asks 0 and 2.
        options.silent = 2;
        SimFixture fx(options);
        QVERIFY(fx.start());
        ControllerClient::Limits limits;
        // The test has to sit through this whole wait, so it is kept short.
        limits.readTimeoutMs = 500;
        ControllerClient client(limits);
        const ControllerReply silent = client.fetchUrlText(fx.url(1, "?GTA_V"));
        QCOMPARE(silent.outcome, Outcome::Failed);
        QCOMPARE(silent.error, QStringLiteral("Socket Error # 10060\r\nConnection timed out."));
        for (const int index : {0, 2}) {
            const ControllerReply reply = client.fetchUrlText(fx.url(index, "?GTA_V"));
            QCOMPARE(reply.outcome, Outcome::Ok);
            // The semicolon makes the comparison cover the whole serial field. The same client is
            // used after its failed read, so that failure must not spoil later ones.
            QVERIFY(reply.body.startsWith(ControllerSimulator::serialFor(index + 1) + ';'));
        }
    }

    // The delay is a lower bound only: a slow machine makes the reply later, never earlier.
    void latencyDelaysEveryReply()
    {
        SimOptions options = withCount(1);
        options.latencyMs = 700;
        SimFixture fx(options);
        QVERIFY(fx.start());
        // Uses the client's default limits, so the latency above must stay below its read timeout.
        ControllerClient client;
        for (const char* query : {"?GTA_V", "?GTA_G"}) {
            QElapsedTimer timer;
            timer.start();
            const ControllerReply reply = client.fetchUrlText(fx.url(0, query));
            QCOMPARE(reply.outcome, Outcome::Ok);
            QVERIFY2(timer.elapsed() >= 700, query);
        }
    }

    // Stop ends at once, whatever the connections are doing.
    void stopEndsHeldConnections()
    {
        SimOptions options = withCount(2);
        options.silent = 2;
        // Ten minutes, far beyond the ten seconds closedByServer() waits, so the test can't pass
        // because the delay ran out. The first controller is held by this delay, the second by its
        // silence.
        options.latencyMs = 600000;
        SimFixture fx(options);
        QVERIFY(fx.start());
        ReplyReader waiting(fx.sim.port(0));
        ReplyReader mute(fx.sim.port(1));
        QVERIFY(waiting.connected());
        QVERIFY(mute.connected());
        waiting.send(kIdentityRequest);
        mute.send(kIdentityRequest);
        fx.sim.stop(); // would wait for the latency or the peer if it did not end them
        // Requires that no bytes came either: the delayed reply must be dropped, not sent early
        // because of the stop.
        QVERIFY(waiting.closedByServer());
        QVERIFY(mute.closedByServer());
    }
};

// The command handlers with a simulator in place of a controller; the fixture itself is the view
// they ask for address, port and configuration name. Member order matters: commands is built from
// ui and client and so follows them, and stateDir comes before sim so that the directory is
// removed last.
struct CommandsOnSim : StoreFixture, ControllerView {
    QTemporaryDir stateDir;
    std::unique_ptr<ControllerSimulator> sim;
    ScriptedUi ui;
    ControllerClient client;
    ControllerCommands commands{store, ui, *this, client};

    CommandsOnSim()
    {
        SimOptions options;
        options.stateDir = stateDir.path();
        sim = std::make_unique<ControllerSimulator>(options);
    }
    QString controllerAddressText() const override { return QStringLiteral("127.0.0.1"); }
    // Looked up on each call, so the handlers get the port of the simulator as it runs at that
    // moment.
    QString controllerPortText() const override { return QString::number(sim->port(0)); }
    QString selectedConfigName() const override { return QStringLiteral("Склад"); }
};

// The program's own commands against the simulator.
class TestCommandsOnSim : public QObject {
    Q_OBJECT
private slots:
    // The four fields of the identity reply, split at the semicolons, appear in the same order,
    // each with its label and separated by CR.
    void checkShowsTheSimulatedIdentity()
    {
        CommandsOnSim fx;
        QVERIFY(fx.sim->start());
        fx.commands.BCheckVektanClick();
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("info: Серийный номер: VD-000001\rВерсия программы: "
                                                    "3.7.12\rВерсия web-интерфейса: 2.4.1\rВерсия загрузчика: 1.3"));
    }

    void readStoresTheControllersConfiguration()
    {
        CommandsOnSim fx;
        QVERIFY(fx.sim->start());
        fx.store.settings().setMakeBackups(true);
        fx.writeBytes(QStringLiteral("Склад.txt"), "{}\r\n");
        // Queued before the click, because the handler asks for confirmation while it runs.
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BFetchConfigVektanClick();
        QCOMPARE(fx.ui.calls.last(),
                 QStringLiteral("info: Конфигурация успешно загружена с контроллера и записана в файл"));
        // The bytes can be equal only because the sample ends with a line break; a text without
        // one is stored with CR LF added.
        QCOMPARE(fx.readBytes(QStringLiteral("Склад.txt")), fx.sim->configuration(0));
        const QStringList backups = fx.entries(QStringLiteral("backup"));
        QCOMPARE(backups.size(), 1);
        QCOMPARE(fx.readBytes(QStringLiteral("backup/") + backups.first()), QByteArray("{}\r\n"));
    }

    // Written, then read back over the kept connection: the file, the controller's state and
    // its state file hold the same bytes.
    void writeThenReadRoundTrip()
    {
        CommandsOnSim fx;
        QVERIFY(fx.sim->start());
        // Ends with CR LF for the same reason: the read below would otherwise add one and the
        // round trip would not match.
        const QByteArray text = "{\r\n  \"название\": \"Склад\",\r\n  \"ip\": \"192.168.1.20\"\r\n}\r\n";
        fx.writeBytes(QStringLiteral("Склад.txt"), text);
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BSendConfigVektanClick();
        QCOMPARE(fx.ui.calls.last(), QStringLiteral("info: Конфигурация успешно отправлена на контроллер"));
        QCOMPARE(fx.sim->configuration(0), text);
        QCOMPARE(fileBytes(fx.sim->stateFile(0)), text);

        // Overwrites the file with other text, so the last comparison can succeed only if the read
        // really wrote it again.
        fx.writeBytes(QStringLiteral("Склад.txt"), "{}");
        fx.ui.confirmAnswers.enqueue(true);
        fx.commands.BFetchConfigVektanClick();
        QCOMPARE(fx.readBytes(QStringLiteral("Склад.txt")), text);
    }
};

// Written out because the QTEST_MAIN macros run a single test class and this file has two.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestControllerSim sim;
    TestCommandsOnSim commands;
    // With | both classes run even when one fails, and the exit code is nonzero if either does; ||
    // would skip the second after a failure. The order of the two runs is not fixed by the
    // language, so neither may rely on the other.
    return QTest::qExec(&sim, argc, argv) | QTest::qExec(&commands, argc, argv);
}
#include "tst_controller_sim.moc"
