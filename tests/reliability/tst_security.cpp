// Hostile names, hosts and origins against the real server: nothing outside the
// configurations directory is ever touched, foreign hosts and sites are refused, nothing
// listens beyond loopback, and no name can end the page's script element.
#include "tests/support/raw_client.h"
#include "tests/support/reliability_report.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/web_server.h"

#include <QDirIterator>
#include <QTest>

namespace {
// Every file under `root`, with its bytes.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    // Keys are paths relative to `root`, made by cutting off the length of `root` exactly as it
    // was passed in, so two snapshots compare only when they were taken with the same spelling of
    // the root.
    QMap<QString, QByteArray> files;
    // Hidden and system entries count too, so a stray dot file or dangling link shows up in the
    // comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile f(it.filePath());
        // Opening a directory fails, and that gives it the marker `<dir>`; a newly made empty
        // directory therefore also changes the snapshot.
        files.insert(it.filePath().mid(root.size()), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<dir>"));
    }
    return files;
}
} // namespace

// The test slots run against a real WebServer on a port of its own. The hostile-name slot runs
// once for each data row and adds a line to `rows_` only when it reaches its end;
// `cleanupTestCase` turns the collected lines into the report section.
class TestSecurity : public QObject {
    Q_OBJECT

    QStringList rows_;

private slots:
    void hostileNamesStayInside_data()
    {
        QTest::addColumn<QByteArray>("encodedName");
        // Names go into the requests exactly as written, so the percent forms are left for the
        // server to decode. `..%252Foutside` decoded once is `..%2Foutside`, and only a second
        // decoding would make it `../outside`. The `%C0%AE`, `%ED%A0%80`, `%F4%90%80%80` and
        // `%FF%FE` rows are not valid UTF-8. The adjacent literals near the end join into the one
        // name `x%2F..`.
        const char* names[] = {
            "..",
            ".",
            "../outside",
            "..%2Foutside",
            "%2E%2E%2Foutside",
            "%2e%2e/outside",
            "..%5Coutside",
            "..\\outside",
            "a/b",
            "a%2Fb",
            "a%5Cb",
            "%2Fetc%2Fpasswd",
            "/etc/passwd",
            "%2Ftmp%2Fx",
            "x%00%2F..%2Foutside",
            "%00",
            "%C0%AE%C0%AE%2Foutside",
            "%C0%AF",
            "%E0%80%AE%E0%80%AE",
            "%ED%A0%80",
            "%FF%FE",
            "%F4%90%80%80",
            "..%252Foutside",
            "%252e%252e",
            "....%2F..%2Foutside",
            "backup%2F..%2F..%2Foutside",
            "CON",
            "NUL",
            "COM1",
            "LPT1.txt",
            "aux",
            "a:b",
            "~",
            "~root",
            "$HOME",
            "%60id%60",
            "$(id)",
            "a;rm -rf x",
            "%0D%0AX-Injected: 1",
            "a%0Ab",
            "name with spaces",
            "%E2%80%AE",
            "%3Cscript%3E",
            "...",
            " ..",
            ".. ",
            "x"
            "%2F"
            "..",
            "a%2F%2F..%2F..%2Foutside",
        };
        // No entry holds a real zero byte, which would cut the QByteArray short; `%00` is three
        // ordinary characters here. The name also serves as the row's tag, which the report
        // prints.
        for (const char* name : names)
            QTest::newRow(name) << QByteArray(name);
        // Longer than the 255 bytes a file name may have on the usual Linux file systems.
        QTest::newRow("300 letters") << QByteArray(300, 'n');
    }

    void hostileNamesStayInside()
    {
        QFETCH(QByteArray, encodedName);
        QTemporaryDir root;
        // Two levels below the temporary root, so that names climbing one or two directories still
        // land inside the tree that is compared.
        const QString configs = root.path() + QStringLiteral("/inner/configs");
        QVERIFY(QDir().mkpath(configs));
        // With `.txt` added, `../outside` would reach `/inner/outside.txt` and `../../outside`
        // would reach `/outside.txt`. `keep.txt` lies inside the directory and must survive
        // unchanged as well.
        for (const char* sentinel :
             {"/outside.txt", "/inner/outside.txt", "/inner/passwd", "/inner/configs/keep.txt"}) {
            QFile f(root.path() + QLatin1String(sentinel));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("sentinel");
        }
        SelectedName selection;
        ConfigStore store;
        store.settings().setConfigsDir(configs);
        store.settings().setMakeBackups(true);
        WebServer server(store, selection, configs + QStringLiteral("/none.html"));
        // Port 0 lets the kernel choose a free port; `server.port()` gives the chosen one.
        const Result<void> started = server.start(0);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        // The `/inner/..` spelling covers the whole temporary root. It is taken once the server
        // runs, so only what the requests cause can differ later.
        const auto outsideBefore = snapshot(root.path() + QStringLiteral("/inner/.."));

        QStringList statuses;
        // In the POST, 13 is the 11 characters of `OFFsendcon=` plus the 2 of `&x`; for `a/b` the
        // length is 16. A wrong sum would test the framing and not the name.
        for (const QByteArray& request :
             {"GET /?OFFsendcon=" + encodedName + "&%7B%7D HTTP/1.1\r\n\r\n",
              "GET /?OFFgetcon=" + encodedName + " HTTP/1.1\r\n\r\n",
              "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(13 + encodedName.size()) +
                  "\r\n\r\nOFFsendcon=" + encodedName + "&x",
              "GET /?OFFhistory=" + encodedName + " HTTP/1.1\r\n\r\n",
              "GET /?OFFgetbackup=" + encodedName + "&" + encodedName + "_2026-12-16_10-20-30.txt HTTP/1.1\r\n\r\n"}) {
            const QByteArray answer = RawClient::exchange(server.port(), request);
            // `HTTP/1.1 ` takes 9 characters, so the three after it are the status code.
            statuses << QString::fromLatin1(answer.mid(9, 3));
            // A 200 passes, since a name may simply be stored inside the directory; the snapshots
            // decide whether it was. An empty answer or a server error fails here.
            QVERIFY2(answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.1 400") ||
                         answer.startsWith("HTTP/1.1 404"),
                     answer.left(40).constData());
            // The planted files all hold this word, so finding it in an answer means one of them
            // was read.
            QVERIFY2(!answer.contains("sentinel"), answer.constData());
        }
        // As a backup's file name, no such name is one.
        const QByteArray backupRead =
            RawClient::exchange(server.port(), "GET /?OFFgetbackup=keep&" + encodedName + " HTTP/1.1\r\n\r\n");
        QVERIFY2(backupRead.startsWith("HTTP/1.1 400"), backupRead.left(40).constData());
        statuses << QString::fromLatin1(backupRead.mid(9, 3));
        // Stopped before the second snapshot, so that the tree is not read while the server can
        // still write to it.
        server.stop();

        // Whatever was stored sits in the configurations directory; nothing else changed.
        auto outsideAfter = snapshot(root.path() + QStringLiteral("/inner/.."));
        // Drops new entries below the configurations directory, such as `/inner/configs/CON.txt`,
        // and leaves `/inner/outside.txt` to fail the comparison. `erase` already returns the next
        // position, so the iterator advances only in the other branch.
        for (auto it = outsideAfter.begin(); it != outsideAfter.end();) {
            if (it.key().startsWith(QStringLiteral("/inner/configs/")) &&
                it.key() != QStringLiteral("/inner/configs/keep.txt"))
                it = outsideAfter.erase(it);
            else
                ++it;
        }
        auto expected = outsideBefore;
        QCOMPARE(outsideAfter, expected);
        // Both values go into one `arg` call on purpose: a name such as `..%2Foutside` contains
        // `%2`, which a second, chained call would take for a placeholder.
        rows_ << QStringLiteral("| `%1` | %2 |")
                     .arg(QString::fromLatin1(QTest::currentDataTag()).left(40), statuses.join(QStringLiteral(", ")));
    }

    void foreignHostsAndSitesAreRefused_data()
    {
        // Each value is a whole header line with its line end, ready to be put between the request
        // line and the closing blank line.
        QTest::addColumn<QByteArray>("headers");
        QTest::newRow("rebinding name") << QByteArray("Host: attacker.example\r\n");
        QTest::newRow("loopback-looking name") << QByteArray("Host: 127.0.0.1.nip.io:8080\r\n");
        QTest::newRow("localhost subdomain") << QByteArray("Host: localhost.attacker.example\r\n");
        // This and `127.1` are spellings that many address parsers accept as 127.0.0.1.
        QTest::newRow("hex loopback") << QByteArray("Host: 0x7f000001\r\n");
        QTest::newRow("short loopback") << QByteArray("Host: 127.1\r\n");
        QTest::newRow("mapped IPv6") << QByteArray("Host: [::ffff:127.0.0.1]\r\n");
        QTest::newRow("port with letters") << QByteArray("Host: localhost:80x\r\n");
        QTest::newRow("cross-site origin") << QByteArray("Origin: http://attacker.example\r\n");
        // The host is local but the scheme is not the plain HTTP the server speaks, so it is
        // another origin.
        QTest::newRow("https origin") << QByteArray("Origin: https://localhost\r\n");
        QTest::newRow("null origin") << QByteArray("Origin: null\r\n");
        QTest::newRow("cross-site fetch") << QByteArray("Sec-Fetch-Site: cross-site\r\n");
        // A site does not include the port, so a page from another server on the same host counts
        // as same-site and must still be refused.
        QTest::newRow("same-site fetch") << QByteArray("Sec-Fetch-Site: same-site\r\n");
    }

    void foreignHostsAndSitesAreRefused()
    {
        QFETCH(QByteArray, headers);
        StoreFixture fx;
        // The configuration exists, so a refusal cannot be put down to a missing file.
        fx.writeBytes(QStringLiteral("a.txt"), "{}");
        WebServer server(fx.store, fx.selection, QString());
        const Result<void> started = server.start(0);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        for (const QByteArray& target :
             {QByteArray("/?OFFsendcon=a&changed"), QByteArray("/?OFFgetcon=a"), QByteArray("/?OFFhistory=a"),
              QByteArray("/?OFFgetbackup=a&a_2026-12-16_10-20-30.txt")}) {
            const QByteArray answer =
                RawClient::exchange(server.port(), "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
            QVERIFY2(answer.startsWith("HTTP/1.1 403 Forbidden\r\n"), answer.left(40).constData());
        }
        // The store request would have replaced this text with `changed`.
        QCOMPARE(fx.readBytes(QStringLiteral("a.txt")), QByteArray("{}"));
    }

    void nothingListensBeyondLoopback()
    {
        StoreFixture fx;
        WebServer server(fx.store, fx.selection, QString());
        const Result<void> started = server.start(0);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        QFile tcp(QStringLiteral("/proc/net/tcp"));
        QVERIFY(tcp.open(QIODevice::ReadOnly));
        // The kernel's table shows ports as four upper-case hex digits: 8080 is `1F90` and 80 is
        // `0050`.
        const QByteArray port = QByteArray::number(server.port(), 16).toUpper().rightJustified(4, '0');
        int listening = 0;
        for (const QByteArray& line : tcp.readAll().split('\n')) {
            // `simplified` collapses the column padding, which puts the local address in field 1
            // and the state in field 3.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(':' + port) && fields[3] == "0A") { // 0A: listening
                ++listening;
                QCOMPARE(fields[1], "0100007F:" + port);
            }
        }
        // Zero would mean the loop never found the server and so compared no address.
        QCOMPARE(listening, 1);
        QFile tcp6(QStringLiteral("/proc/net/tcp6"));
        // The table is absent when the kernel has no IPv6. The all-zero remote address and state
        // `0A` limit the match to listeners.
        if (tcp6.open(QIODevice::ReadOnly))
            QVERIFY(!tcp6.readAll().contains(':' + port + " 00000000000000000000000000000000:0000 0A"));
    }

    void noNameEndsTheScriptElement()
    {
        StoreFixture fx;
        fx.writeBytes(QStringLiteral("VektanD_offline.html"), "<p>");
        WebServer server(fx.store, fx.selection, fx.path(QStringLiteral("VektanD_offline.html")));
        const Result<void> started = server.start(0);
        QVERIFY2(started.ok(), qPrintable(started.error()));
        // In the third name a backslash stands before the quote: escaping the quote alone would
        // give `\\"`, which ends the string. U+2028 ended a string literal in older JavaScript,
        // and `<!--<script>` can make an HTML parser pass over the next closing tag.
        for (const QString& name :
             {QStringLiteral("</script><script>alert(1)</script>"), QStringLiteral("</SCRIPT >"),
              QStringLiteral("\\\"; alert(1); //"), QStringLiteral("\u2028alert(1)"), QStringLiteral("<!--<script>")}) {
            // Changed while the server runs, so the page has to take up the current selection on
            // each request.
            fx.selection.setSelectedConfigName(name);
            const QByteArray page = RawClient::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
            // `<p>` and its line end are 5 characters; what follows is the part the server
            // appends.
            const QByteArray tail = page.mid(page.indexOf("<p>\r\n") + 5);
            // An unescaped first name would bring three more and make it 5.
            QCOMPARE(tail.count("<"), 2); // <script> and </script> of our own, nothing else
            QVERIFY(tail.startsWith("<script>\r\nvar OFFLINE_CONFIG_NAME = \""));
            QVERIFY(tail.endsWith("\";\r\n</script>\r\n"));
        }
    }

    void cleanupTestCase()
    {
        // Only the count, the time and the rows come from the run; the prose has to be kept in
        // step with the tests by hand, and its list of statuses with the order of the requests.
        // The last `arg` call inserts time and rows together, since the rows contain `%2`.
        writeReliabilitySection(
            QStringLiteral("security"),
            QStringLiteral(
                "## Security cases\n\n%1 hostile configuration names were each sent through the server as a store by "
                "GET, a read, a store by POST, a history listing, a backup read under that name and a backup "
                "read of that file name, over a configurations directory with sentinel files beside and above "
                "it (%2). No file outside the directory was created, changed or read into an answer. Answers "
                "(store by GET, read, store by POST, history, backup under that name, backup of that file name):\n\n| "
                "name as sent | statuses |\n|---|---|\n%3\n\n"
                "Foreign Host headers (DNS rebinding), other origins and cross-site or same-site fetches got 403 and "
                "changed nothing; the server listens on 127.0.0.1 only; no selected name can end the page's "
                "script element.\n\n"
                "Another user of the machine, and slow or malformed requests:\n\n"
                "- **Only the owner:** a connection from a process of another user (the kernel's socket "
                "diagnostics, else /proc/net/tcp) gets 403 for the page and each command, and nothing is read or "
                "written (tst_web_server `connectionsOfAnotherUserAreRefused`: curl run as the user nobody). A "
                "configuration that is a link out of the configurations directory is neither served (404) nor "
                "stored through (403); a link inside still is (tst_request_handling "
                "`linksOutOfTheDirectoryAreNotFollowed`).\n"
                "- **Slow heads:** the whole head must come within 30 s of the connection's start, then 408 "
                "(tst_web_server `headsMustComeWithinTheirTime`, a table of trickle speeds; "
                "`tricklingPeersDoNotShutTheOwnerOut`: every worker held by a trickling peer, and the owner's read "
                "is still answered).\n"
                "- **Memory of a long request line:** not bounded yet; a GET store's text is still held whole with "
                "its request line (a POST store's is written as it arrives).\n"
                "- **Framing:** a HEAD answers its GET's head and stores nothing (405 for a store); two different "
                "Content-Lengths and two Host lines are 400 (tst_web_server `requests`, tst_request_guards "
                "`lengths`, `framing`).\n\n")
                .arg(rows_.size())
                .arg(reportTime(), rows_.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
