// The configurator page's history over a socket: the list of a configuration's backups
// ("OFFhistory=") and a backup's text ("OFFgetbackup="), with the guards of every command.
#include "tests/support/http_expectations.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {
using Files = QList<QPair<QString, QByteArray>>; // file name in backup/, its bytes

// The header lines a history answer carries right after its status line. Answers are compared as
// whole byte strings, so the order, the spelling and the closing line break matter; the next
// header is appended straight after that break.
const QByteArray kNoCache = "Cache-Control: no-store, no-cache, must-revalidate\r\n"
                            "Expires: Mon, 26 Jul 1997 05:00:00 GMT\r\n";

// Builds the complete expected answer, headers and body, so that one QCOMPARE checks everything.
// Content-Length is counted in bytes from `json`: "[]" gives 2, and a Cyrillic name counts its
// UTF-8 length. `backupsOn` must match the store's setting at the time of the request.
QByteArray historyAnswer(const QByteArray& json, bool backupsOn = false)
{
    return "HTTP/1.1 200 OK\r\n" + kNoCache + "X-Backups: " + (backupsOn ? "on" : "off") +
           "\r\nServer: VektanD_ConfHelper\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

// Builds one item of the expected list, without blanks and with the keys in the order the server
// writes them. `file` goes in as it stands, so a name that JSON must escape has to be passed
// already escaped. `seq` is 1 for a file name that carries no number.
QByteArray entry(const QByteArray& file, const QByteArray& time, int seq, int size)
{
    return "{\"file\":\"" + file + "\",\"time\":\"" + time + "\",\"seq\":" + QByteArray::number(seq) +
           ",\"size\":" + QByteArray::number(size) + "}";
}

// Encodes the separators too, so a "&" or a blank inside a name cannot split the query. Encode
// each name by itself and join the pieces with a plain "&".
QByteArray percentEncoded(const QString& text)
{
    return text.toUtf8().toPercentEncoding();
}
} // namespace

// Each test makes its own, so it gets a fresh directory, port and server. The server is already
// listening when the constructor ends; backups put afterwards are found by a running server.
struct HistoryFixture : ServerFixture {
    // An empty list still makes the directory, which is how tests get an empty backup/. Calling it
    // where backup/ already exists is fine, as mkpath() then succeeds without change.
    void putBackups(const Files& files)
    {
        QDir().mkpath(path(QStringLiteral("backup")));
        for (const auto& [name, bytes] : files)
            writeBytes(QStringLiteral("backup/") + name, bytes);
    }

    // Puts `query` into the request line unchanged, so the caller does the percent-encoding. Each
    // line in `headers` must bring its own CR LF, since only the blank line that ends the header
    // block is added here.
    QByteArray get(const QByteArray& query, const QByteArray& headers = "Host: localhost\r\n") const
    {
        return RawClient::exchange(port(), "GET /?" + query + " HTTP/1.1\r\n" + headers + "\r\n");
    }
};

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row. The column names and types given there must match the QFETCH lines of the partner.
class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void listing_data()
    {
        QTest::addColumn<Files>("files");
        // Tells a missing backup/ from an empty one, which must both answer "[]". The files of a
        // row are written only when this is true.
        QTest::addColumn<bool>("makeDirectory");
        QTest::addColumn<QByteArray>("json");

        QTest::newRow("no backup directory") << Files{} << false << QByteArray("[]");
        QTest::newRow("empty backup directory") << Files{} << true << QByteArray("[]");
        // Newest first; within one second by number, 10 after 9 (not by the name's text).
        QTest::newRow("order and numbers")
            << Files{{"a_2025-01-02_03-04-05.txt", ""},        {"a_2026-12-16_10-20-30.txt", "one"},
                     {"a_2026-12-16_10-20-30_2.txt", "two.."}, {"a_2026-12-16_10-20-30_10.txt", "x"},
                     {"a_2026-12-16_10-20-30_9.txt", "nine"},  {"a_2026-12-16_10-20-29_3.txt", "{}\r\n"}}
            << true
            << "[" + entry("a_2026-12-16_10-20-30_10.txt", "2026-12-16T10:20:30", 10, 1) + "," +
                   entry("a_2026-12-16_10-20-30_9.txt", "2026-12-16T10:20:30", 9, 4) + "," +
                   entry("a_2026-12-16_10-20-30_2.txt", "2026-12-16T10:20:30", 2, 5) + "," +
                   entry("a_2026-12-16_10-20-30.txt", "2026-12-16T10:20:30", 1, 3) + "," +
                   entry("a_2026-12-16_10-20-29_3.txt", "2026-12-16T10:20:29", 3, 4) + "," +
                   entry("a_2025-01-02_03-04-05.txt", "2025-01-02T03:04:05", 1, 0) + "]";
        // Only the first file is a backup of "a". The names with a wrong detail mostly carry a
        // stamp one second later, so one accepted by mistake would show up at the head of the
        // list. "a_b_..." also begins with "a_", which shows that matching the start of the name
        // is not enough.
        QTest::newRow("other configurations and other files are not listed")
            << Files{{"a_2026-12-16_10-20-30.txt", "mine"},
                     {"a_b_2026-12-16_10-20-31.txt", "a_b's"},
                     {"ab_2026-12-16_10-20-31.txt", "ab's"},
                     {"A_2026-12-16_10-20-31.txt", "A's"},
                     {"a_2026-12-16_10-20-31.txt.vektand-tmp-k3Fq9Z", "being written"},
                     {"a_2026-12-16_10-20-31.TXT", "other extension"},
                     {"a_2026-12-16_10-20-31.txt.bak", "a person's copy"},
                     {"a_2026-13-16_10-20-31.txt", "no such month"},
                     {"a_2026-12-16_10-20-31_1.txt", "never numbered 1"},
                     {"a_2026-12-16_10-20-31_02.txt", "leading zero"},
                     {"a_2026-12-16_10-20-31_x.txt", "not a number"},
                     {"a_2026-12-16_10-20-3.txt", "short timestamp"},
                     {"a.txt", "the configuration's name"}}
            << true << "[" + entry("a_2026-12-16_10-20-30.txt", "2026-12-16T10:20:30", 1, 4) + "]";
    }

    void listing()
    {
        QFETCH(Files, files);
        QFETCH(bool, makeDirectory);
        QFETCH(QByteArray, json);
        HistoryFixture fx;
        if (makeDirectory)
            fx.putBackups(files);
        // Expects "X-Backups: off", because this test leaves the store's setting as it was
        // constructed.
        QCOMPARE(fx.get("OFFhistory=a"), historyAnswer(json));
    }

    void linksAreNeitherListedNorServedNorWrittenThrough_data()
    {
        QTest::addColumn<bool>("directoryLink");
        QTest::newRow("a backup that is a link to a file elsewhere") << false;
        QTest::newRow("backup/ that is a link to a directory elsewhere") << true;
    }

    // Any local program can ask the port: nothing outside the configurations directory is
    // reached through a link in backup/ or through backup/ itself.
    void linksAreNeitherListedNorServedNorWrittenThrough()
    {
        QFETCH(bool, directoryLink);
        HistoryFixture fx;
        QTemporaryDir elsewhere;
        // The file outside has a perfectly valid backup name for "a", so the link is the one
        // reason left for not listing or serving it.
        const QString secret = elsewhere.path() + QStringLiteral("/a_2026-12-16_10-20-30.txt");
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("secret"), 6);
        // Closing flushes the buffered bytes, so the file has its full content before the server
        // is asked for it.
        file.close();
        // QFile::link() fails if the link's name is taken, so for this row backup/ must not have
        // been made beforehand. The other row needs a real backup/ to hold the link.
        if (directoryLink) {
            QVERIFY(QFile::link(elsewhere.path(), fx.path(QStringLiteral("backup"))));
        } else {
            fx.putBackups({});
            QVERIFY(QFile::link(secret, fx.path(QStringLiteral("backup/a_2026-12-16_10-20-30.txt"))));
        }
        QCOMPARE(fx.get("OFFhistory=a"), historyAnswer("[]"));
        QCOMPARE(fx.get("OFFgetbackup=a&a_2026-12-16_10-20-30.txt"), Expected::notFound);

        // With backups on, a store over a file whose backup would go through the link fails,
        // and the file stays.
        fx.writeBytes(QStringLiteral("a.txt"), "old");
        // Switched on only now, since the history answer compared above states that backups are
        // off.
        fx.store.settings().setMakeBackups(true);
        // The length 16 is that of "OFFsendcon=a&new": 11 bytes up to the equals sign, then "a",
        // "&" and "new". Change it together with the body.
        const QByteArray answer =
            RawClient::exchange(fx.port(), "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16\r\n\r\n"
                                           "OFFsendcon=a&new");
        // When backup/ itself is the link, the backup cannot be made, so the save is refused with
        // 400 and "old" stays. When just one entry in backup/ is a link, the new backup gets a
        // name of its own, so the save succeeds and the text is stored with a line break added.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray(directoryLink ? "400" : "200")), answer.constData());
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray(directoryLink ? "old" : "new\r\n"));
        // Still one file in the outside directory, so the save put no backup there through the
        // link.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"a_2026-12-16_10-20-30.txt"});
    }

    void directoryNamedAsABackupIsNotListed()
    {
        HistoryFixture fx;
        fx.putBackups({{"a_2026-12-16_10-20-30.txt", "file"}});
        // A directory with a valid backup name, one second newer than the real backup: if it were
        // listed, it would come first.
        QVERIFY(QDir().mkpath(fx.path(QStringLiteral("backup/a_2026-12-16_10-20-31.txt"))));
        QCOMPARE(fx.get("OFFhistory=a"),
                 historyAnswer("[" + entry("a_2026-12-16_10-20-30.txt", "2026-12-16T10:20:30", 1, 4) + "]"));
        // The name keeps the rules, so the answer is 404 for something that is no backup file, not
        // the 400 given for a malformed name.
        QCOMPARE(fx.get("OFFgetbackup=a&a_2026-12-16_10-20-31.txt"), Expected::notFound);
    }

    // The same running server must state each new value, so the setting has to be looked up for
    // every request and not once at start. There is no backup/ here, and the header is still sent.
    void backupSwitchIsStated()
    {
        HistoryFixture fx;
        fx.store.settings().setMakeBackups(true);
        QCOMPARE(fx.get("OFFhistory=a"), historyAnswer("[]", true));
        fx.store.settings().setMakeBackups(false);
        QCOMPARE(fx.get("OFFhistory=a"), historyAnswer("[]", false));
    }

    void cyrillicName()
    {
        HistoryFixture fx;
        const QString name = QStringLiteral("Склад №2");
        fx.writeBytes(name + QStringLiteral(".txt"), "{}");
        // The last two files belong to "Склад №23" and "Склад", one name longer and one shorter
        // than the one asked for; neither may match. The wanted two lie on both sides of a month's
        // end, so the order has to come from the whole date.
        fx.putBackups({{name + QStringLiteral("_2026-01-31_23-59-59.txt"), "{\"v\":1}"},
                       {name + QStringLiteral("_2026-02-01_00-00-00_2.txt"), "{\"v\":2}"},
                       {QStringLiteral("Склад №23_2026-02-01_00-00-01.txt"), "other"},
                       {QStringLiteral("Склад_2026-02-01_00-00-01.txt"), "other"}});
        const QByteArray utf8 = name.toUtf8();
        // Names as UTF-8 in the JSON, not as \u escapes.
        QCOMPARE(fx.get("OFFhistory=" + percentEncoded(name)),
                 historyAnswer("[" + entry(utf8 + "_2026-02-01_00-00-00_2.txt", "2026-02-01T00:00:00", 2, 7) + "," +
                               entry(utf8 + "_2026-01-31_23-59-59.txt", "2026-01-31T23:59:59", 1, 7) + "]"));
        // Name and file name are encoded separately and the "&" between them stays plain, as it is
        // what divides the two parameters.
        const QByteArray answer = fx.get("OFFgetbackup=" + percentEncoded(name) + "&" +
                                         percentEncoded(name + QStringLiteral("_2026-01-31_23-59-59.txt")));
        QVERIFY2(answer.endsWith("\r\n\r\n{\"v\":1}\r\n"), answer.constData());
    }

    void fileNamesAreEscapedInTheJson()
    {
        HistoryFixture fx;
        const QString name = QStringLiteral("q\"t\tn\x01<");
        fx.putBackups({{name + QStringLiteral("_2026-12-16_10-20-30.txt"), "x"}});
        QCOMPARE(fx.get("OFFhistory=" + percentEncoded(name)),
                 historyAnswer("[" +
                               entry("q\\\"t\\tn\\u0001\\u003C_2026-12-16_10-20-30.txt", "2026-12-16T10:20:30", 1, 1) +
                               "]"));
        // A JSON reader gets the name back.
        const QByteArray answer = fx.get("OFFhistory=" + percentEncoded(name));
        // The 4 skips the blank line, CR LF CR LF, that ends the headers, leaving the JSON alone.
        const QJsonArray list = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0][QStringLiteral("file")].toString(), name + QStringLiteral("_2026-12-16_10-20-30.txt"));
    }

    // A backup's text is read as a configuration's is: the answer is the one the configuration
    // itself gives for the same bytes.
    void backupReadsLikeAConfiguration_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("CR LF kept") << QByteArray("{\r\n \"a\": 1\r\n}\r\n") << QByteArray("{\r\n \"a\": 1\r\n}\r\n");
        // The lone LF and the lone CR each become CR LF, and the last line, which has no break,
        // gets one. In the row above, the text already ends in CR LF and gains nothing.
        QTest::newRow("LF and CR made CR LF") << QByteArray("{\n\"a\":1\r}") << QByteArray("{\r\n\"a\":1\r\n}\r\n");
        QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb\r\n");
        // The length 7 has to be given, since a QByteArray made from a plain literal would stop at
        // the NUL and lose "tail".
        QTest::newRow("cut at NUL") << QByteArray("{}\0tail", 7) << QByteArray("{}\r\n");
        // An empty file reads as "{}" without the closing line break that other texts get.
        QTest::newRow("empty file") << QByteArray() << QByteArray("{}");
        QTest::newRow("bytes kept as they are") << QByteArray("\xFF\xFE\x80\"\\") << QByteArray("\xFF\xFE\x80\"\\\r\n");
    }

    void backupReadsLikeAConfiguration()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        HistoryFixture fx;
        fx.putBackups({{"a_2026-12-16_10-20-30_2.txt", bytes}});
        fx.writeBytes(QStringLiteral("same.txt"), bytes);
        const QByteArray answer = fx.get("OFFgetbackup=a&a_2026-12-16_10-20-30_2.txt");
        QCOMPARE(answer, "HTTP/1.1 200 OK\r\n" + Expected::noCacheAndServer +
                             "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(text.size()) +
                             "\r\n\r\n" + text);
        // Comparing with the live answer for same.txt, which holds the same bytes, keeps the two
        // commands in step if the reading rules change.
        QCOMPARE(answer, fx.get("OFFgetcon=same"));
        QCOMPARE(fx.readBytes(QStringLiteral("backup/a_2026-12-16_10-20-30_2.txt")), bytes); // only read
    }

    // A well-formed name without a file gives 404, whether backup/ is missing, holds other
    // backups, or the configuration itself does not exist. Malformed names give 400 and are tested
    // in refusals().
    void missingBackupIs404()
    {
        HistoryFixture fx;
        QCOMPARE(fx.get("OFFgetbackup=a&a_2026-12-16_10-20-30.txt"), Expected::notFound); // no directory
        fx.putBackups({{"a_2026-12-16_10-20-30.txt", "x"}});
        QCOMPARE(fx.get("OFFgetbackup=a&a_2026-12-16_10-20-31.txt"), Expected::notFound);
        QCOMPARE(fx.get("OFFgetbackup=nothing&nothing_2026-12-16_10-20-30.txt"), Expected::notFound);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("query");
        // A valid stamp, so that in the rows using it the fault lies elsewhere in the name.
        const QByteArray stamp = "2026-12-16_10-20-30";
        QTest::newRow("history: empty name") << QByteArray("OFFhistory=");
        QTest::newRow("history: dot dot") << QByteArray("OFFhistory=..");
        QTest::newRow("history: slash") << QByteArray("OFFhistory=backup%2Fa");
        QTest::newRow("history: backslash") << QByteArray("OFFhistory=a%5Cb");
        QTest::newRow("history: not UTF-8") << QByteArray("OFFhistory=%FF");
        QTest::newRow("history: other case") << QByteArray("offhistory=a");
        QTest::newRow("backup: no file name") << QByteArray("OFFgetbackup=a");
        QTest::newRow("backup: empty file name") << QByteArray("OFFgetbackup=a&");
        QTest::newRow("backup: empty name") << "OFFgetbackup=&_" + stamp + ".txt";
        QTest::newRow("backup: name with a slash") << "OFFgetbackup=x%2Fa&x%2Fa_" + stamp + ".txt";
        QTest::newRow("backup: name dot dot") << "OFFgetbackup=..&.._" + stamp + ".txt";
        QTest::newRow("backup: name not UTF-8") << "OFFgetbackup=%FF&%FF_" + stamp + ".txt";
        QTest::newRow("slash before") << "OFFgetbackup=a&x%2Fa_" + stamp + ".txt";
        QTest::newRow("slash after") << "OFFgetbackup=a&a_" + stamp + ".txt%2F";
        QTest::newRow("parent directory") << "OFFgetbackup=a&..%2Fa_" + stamp + ".txt";
        QTest::newRow("parent directory's file") << QByteArray("OFFgetbackup=a&..%2Fa.txt");
        QTest::newRow("absolute path") << QByteArray("OFFgetbackup=a&%2Fetc%2Fpasswd");
        QTest::newRow("backslash") << "OFFgetbackup=a&..%5Ca_" + stamp + ".txt";
        QTest::newRow("dot dot") << QByteArray("OFFgetbackup=a&..");
        // Cut at the NUL, this name would be that of a real backup which refusals() puts on disk,
        // so a shortened name would be served instead of refused.
        QTest::newRow("NUL before another extension") << "OFFgetbackup=a&a_" + stamp + ".txt%00.jpg";
        QTest::newRow("NUL after the name") << "OFFgetbackup=a&a.txt%00_" + stamp + ".txt";
        QTest::newRow("not UTF-8") << "OFFgetbackup=a&a_" + stamp + "%FF.txt";
        QTest::newRow("another configuration's backup") << "OFFgetbackup=a&a_b_" + stamp + ".txt";
        QTest::newRow("a backup asked for under another name") << "OFFgetbackup=a_b&a_" + stamp + ".txt";
        QTest::newRow("the configuration file") << QByteArray("OFFgetbackup=a&a.txt");
        QTest::newRow("a file being written") << "OFFgetbackup=a&a_" + stamp + ".txt.vektand-tmp-k3Fq9Z";
        QTest::newRow("other extension") << "OFFgetbackup=a&a_" + stamp + ".TXT";
        QTest::newRow("no such month") << QByteArray("OFFgetbackup=a&a_2026-13-16_10-20-30.txt");
        // 2026 is no leap year, so February ends on the 28th: the day must be checked against its
        // month and year, not just against 31.
        QTest::newRow("no such day") << QByteArray("OFFgetbackup=a&a_2026-02-29_10-20-30.txt");
        QTest::newRow("no such hour") << QByteArray("OFFgetbackup=a&a_2026-12-16_24-00-00.txt");
        QTest::newRow("blank for underscore") << QByteArray("OFFgetbackup=a&a_2026-12-16+10-20-30.txt");
        QTest::newRow("two-digit year") << QByteArray("OFFgetbackup=a&a_26-12-16_10-20-30.txt");
        QTest::newRow("numbered 1") << "OFFgetbackup=a&a_" + stamp + "_1.txt";
        QTest::newRow("leading zero") << "OFFgetbackup=a&a_" + stamp + "_02.txt";
        // %2B decodes to a plus sign, so the number reads "+2". Number parsers commonly accept a
        // sign, so digits have to be demanded explicitly.
        QTest::newRow("signed number") << "OFFgetbackup=a&a_" + stamp + "_%2B2.txt";
        QTest::newRow("number too large") << "OFFgetbackup=a&a_" + stamp + "_10000.txt";
    }

    // Every file in and around backup/ exists, so a 400 is the rule's and not a missing file.
    void refusals()
    {
        QFETCH(QByteArray, query);
        HistoryFixture fx;
        const QByteArray stamp = "2026-12-16_10-20-30";
        fx.putBackups({{"a_" + stamp + ".txt", "a"},
                       {"a_b_" + stamp + ".txt", "a_b"},
                       {"a_" + stamp + ".txt.vektand-tmp-k3Fq9Z", "temp"},
                       {"a_" + stamp + ".TXT", "upper"},
                       {"a_2026-13-16_10-20-30.txt", "bad"},
                       {"a_" + stamp + "_1.txt", "one"},
                       {"a_" + stamp + "_02.txt", "zero"},
                       {"a_" + stamp + "_10000.txt", "large"},
                       {"a.txt", "inside"}});
        // Taken before the request, to show that a refusal neither adds nor removes anything in
        // backup/.
        const QStringList before = fx.entries(QStringLiteral("backup"));
        QCOMPARE(fx.get(query), Expected::badRequest);
        QCOMPARE(fx.entries(QStringLiteral("backup")), before);
    }

    // A NUL in a name, escaped or as a byte (which ends the parameter text), would cut the name
    // short and name another file: every command refuses it, though the shorter name exists.
    void namesHoldingNulAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("inBody"); // sent as a POST body, else as the query of a GET
        const QByteArray backup = "a_2026-12-16_10-20-30.txt";
        QTest::newRow("read: escaped NUL") << QByteArray("OFFgetcon=a%00") << false;
        QTest::newRow("read: escaped NUL inside") << QByteArray("OFFgetcon=a%00b") << false;
        QTest::newRow("read: one zero digit at the end") << QByteArray("OFFgetcon=a%0") << false;
        // The length 12 counts the NUL: 10 bytes for "OFFgetcon=", one for "a" and one for the
        // NUL. The store and history rows pass 17 and 13 for the same reason.
        QTest::newRow("read: NUL byte") << QByteArray("OFFgetcon=a\0", 12) << true;
        QTest::newRow("store: escaped NUL") << QByteArray("OFFsendcon=a%00&new") << false;
        QTest::newRow("store: escaped NUL in a body") << QByteArray("OFFsendcon=a%00&new") << true;
        QTest::newRow("store: NUL byte") << QByteArray("OFFsendcon=a\0&new", 17) << true;
        QTest::newRow("history: escaped NUL") << QByteArray("OFFhistory=a%00") << false;
        QTest::newRow("history: NUL byte") << QByteArray("OFFhistory=a\0", 13) << true;
        QTest::newRow("backup: NUL in the name") << "OFFgetbackup=a%00&" + backup << false;
        QTest::newRow("backup: NUL after the backup name") << "OFFgetbackup=a&" + backup + "%00" << false;
        QTest::newRow("backup: zero digit after the backup name") << "OFFgetbackup=a&" + backup + "%0" << false;
        // The NUL is appended as a character, because as part of a string literal it would end the
        // text and be lost.
        QTest::newRow("backup: NUL byte after the backup name") << "OFFgetbackup=a&" + backup + '\0' << true;
    }

    void namesHoldingNulAreRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, inBody);
        HistoryFixture fx;
        fx.putBackups({{"a_2026-12-16_10-20-30.txt", "old"}});
        // With the NUL dropped, "a%00b" would read as "ab", so that file exists too and a wrong
        // reading would find it.
        fx.writeBytes(QStringLiteral("ab.txt"), "{\"b\":1}");
        // Content-Length comes from size(), which counts a NUL byte like any other, so the server
        // is sent the complete body.
        const QByteArray request =
            inBody ? "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text
                   : "GET /?" + text + " HTTP/1.1\r\n\r\n";
        QCOMPARE(RawClient::exchange(fx.port(), request), Expected::badRequest);
        // The store rows send "new" for a name that a cut would turn into "a"; the old "{}" shows
        // that nothing was written. The listings below show that no file and no backup appeared
        // either.
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{}"));
        QCOMPARE(fx.entries(), QStringList({"VektanD_offline.html", "a.txt", "ab.txt", "backup"}));
        QCOMPARE(fx.entries(QStringLiteral("backup")), QStringList({"a_2026-12-16_10-20-30.txt"}));
    }

    // The two commands read files, so they take the guards of the others.
    void guards_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("refused");
        const QByteArray list = "OFFhistory=a";
        const QByteArray read = "OFFgetbackup=a&a_2026-12-16_10-20-30.txt";
        // Both commands go through the same rows, so a guard missing from one of them fails under
        // that command's name.
        for (const QByteArray& query : {list, read}) {
            const char* const command = query == list ? "history" : "backup";
            QTest::addRow("%s: foreign Host", command) << query << QByteArray("Host: evil.example\r\n") << true;
            // The host begins with the loopback address but is another name, so the whole host
            // must be compared, not its start.
            QTest::addRow("%s: rebinding Host", command)
                << query << QByteArray("Host: 127.0.0.1.evil.example:80\r\n") << true;
            QTest::addRow("%s: foreign Origin", command)
                << query << QByteArray("Origin: http://evil.example\r\n") << true;
            QTest::addRow("%s: cross-site", command) << query << QByteArray("Sec-Fetch-Site: cross-site\r\n") << true;
            // Same-site is refused as well: a page served from another port of the same host
            // counts as same-site, though its origin differs.
            QTest::addRow("%s: same-site", command) << query << QByteArray("Sec-Fetch-Site: same-site\r\n") << true;
            QTest::addRow("%s: same-origin", command)
                << query << QByteArray("Host: LOCALHOST\r\nSec-Fetch-Site: same-origin\r\n") << false;
            // PORT is a placeholder that guards() fills in, as the port is not known until the
            // server listens.
            QTest::addRow("%s: own Origin", command)
                << query << QByteArray("Origin: http://127.0.0.1:PORT\r\n") << false;
        }
    }

    void guards()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, headers);
        QFETCH(bool, refused);
        HistoryFixture fx;
        fx.putBackups({{"a_2026-12-16_10-20-30.txt", "{}"}});
        const QByteArray answer = fx.get(query, headers.replace("PORT", QByteArray::number(fx.port())));
        if (refused)
            QCOMPARE(answer, Expected::forbidden);
        else
            QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    }

    // What the program's own saves leave behind is what the history lists and reads, newest
    // first, whether the saves fell into one second or several.
    void savesAreListedAndReadBack()
    {
        HistoryFixture fx;
        fx.store.settings().setMakeBackups(true);
        // Each save backs up the text it replaces: "v1" saves "{}", "v2" saves "v1" and "v3" saves
        // "v2". The text "v3" itself stays in the configuration and is in no backup.
        for (const QByteArray& text : {QByteArray("v1"), QByteArray("v2"), QByteArray("v3")})
            QCOMPARE(fx.get("OFFsendcon=a&" + text), Expected::stored);
        const QByteArray answer = fx.get("OFFhistory=a");
        const QByteArray json = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        // The stamps depend on the clock, so the body is taken from the answer itself. This line
        // therefore checks the headers and the length; the list's content is checked below.
        QCOMPARE(answer, historyAnswer(json, true));
        QStringList listed;
        QByteArrayList texts;
        for (const QJsonValue item : QJsonDocument::fromJson(json).array()) {
            listed << item[QStringLiteral("file")].toString();
            const QByteArray read = fx.get("OFFgetbackup=a&" + percentEncoded(listed.last()));
            texts << read.mid(read.indexOf("\r\n\r\n") + 4);
        }
        // Newest first. The "{}" is the text the fixture wrote without a line break; reading adds
        // the CR LF.
        QCOMPARE(texts, QByteArrayList({"v2\r\n", "v1\r\n", "{}\r\n"}));
        QStringList files = fx.entries(QStringLiteral("backup"));
        QCOMPARE(files.size(), 3);
        // The history is ordered by age and the directory listing by name, so the names are sorted
        // before the two are compared.
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, files);
    }
};

// Supplies a main() with a QCoreApplication, so the test needs no display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
