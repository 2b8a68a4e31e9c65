/*
 * Feeds raw byte lists to parsePullList and checks both halves of its result: the entries it
 * accepts and the problems it reports. Each of the two tests has a data function whose rows Qt
 * Test passes to it one at a time, so a failing row is named and the others still run. Expected
 * entries and problems are strings joined by a bar, which keeps a whole result on one line of the
 * table.
 */
#include "pull/pull_list.h"

#include <QTest>

namespace {
// An entry as "line|address|name", a problem as "line|reason piece|text".
QStringList entriesOf(const PullList& list)
{
    QStringList out;
    // Address and name go in by one arg call, so a percent sign with a digit inside an address is
    // not taken for the place of the name.
    for (const PullEntry& e : list.entries)
        out << QStringLiteral("%1|%2|%3").arg(e.line).arg(e.address, e.name);
    return out;
}
} // namespace

class TestPullList : public QObject {
    Q_OBJECT
private slots:
    void goodLines_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("host, port 80 written out")
            << QByteArray("10.0.0.5 office\n") << QStringList{"1|10.0.0.5:80|office"};
        QTest::newRow("host:port") << QByteArray("10.0.0.5:8080 office") << QStringList{"1|10.0.0.5:8080|office"};
        QTest::newRow("host name") << QByteArray("ctl-7.site.example:81 склад")
                                   << QStringList{"1|ctl-7.site.example:81|склад"};
        // The tab and two spaces after the address act as one separator and the blanks and CR at
        // the end are dropped, but the spaces inside the name stay.
        QTest::newRow("blanks in the name, trimmed")
            << QByteArray("10.0.0.5\t  Офис, 2 этаж  \t\r\n") << QStringList{"1|10.0.0.5:80|Офис, 2 этаж"};
        QTest::newRow("leading blanks") << QByteArray("   10.0.0.5 a") << QStringList{"1|10.0.0.5:80|a"};
        QTest::newRow("comments and blank lines keep the numbering")
            << QByteArray("# controllers of site 1\n\n   \n  # indented comment\n10.0.0.1 a\r\n\r\n10.0.0.2:99 b\n")
            << QStringList{"5|10.0.0.1:80|a", "7|10.0.0.2:99|b"};
        // The literal is in two parts because a hex escape takes in every hex digit that follows:
        // in one piece, the 10 of the address would become part of the last escape.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "10.0.0.5 a")
                                         << QStringList{"1|10.0.0.5:80|a"};
        QTest::newRow("a hash inside a name") << QByteArray("10.0.0.5 №1 #2") << QStringList{"1|10.0.0.5:80|№1 #2"};
        QTest::newRow("one controller, two names")
            << QByteArray("10.0.0.5 a\n10.0.0.5 b") << QStringList{"1|10.0.0.5:80|a", "2|10.0.0.5:80|b"};
        QTest::newRow("names differing in case")
            << QByteArray("h1 Office\nh2 office") << QStringList{"1|h1:80|Office", "2|h2:80|office"};
        QTest::newRow("empty list") << QByteArray() << QStringList{};
        // 251 bytes is the longest name accepted; the bad lines below start at 252.
        QTest::newRow("longest name") << "h " + QByteArray(251, 'n') << QStringList{"1|h:80|" + QString(251, u'n')};
        QTest::newRow("dots in a name") << QByteArray("h ...") << QStringList{"1|h:80|..."};
    }

    void goodLines()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, entries);
        const PullList parsed = parsePullList(list);
        QCOMPARE(entriesOf(parsed), entries);
        QVERIFY(parsed.problems.empty());
    }

    // Every bad line is reported with its number and text, not only the first; the good
    // lines around them are read all the same.
    void badLines_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("problems"); // "line|a piece of the reason|text"
        QTest::newRow("no name") << QByteArray("10.0.0.5\n10.0.0.6   \t\n")
                                 << QStringList{"1|нет имени конфигурации|10.0.0.5",
                                                "2|нет имени конфигурации|10.0.0.6   \t"};
        QTest::newRow("slash in the name") << QByteArray("h a/b") << QStringList{"1|«a/b» не может быть|h a/b"};
        QTest::newRow("backslash in the name") << QByteArray("h a\\b") << QStringList{"1|«a\\b» не может быть|h a\\b"};
        QTest::newRow("dot") << QByteArray("h .") << QStringList{"1|«.» не может быть|h ."};
        QTest::newRow("dot dot") << QByteArray("h ..") << QStringList{"1|«..» не может быть|h .."};
        QTest::newRow("control character") << QByteArray("h a\x01z") << QStringList{"1|управляющий символ|h a\x01z"};
        QTest::newRow("name too long") << "h " + QByteArray(252, 'n')
                                       << QStringList{"1|длиннее 251 байт|h " + QString(252, u'n')};
        // The limit counts bytes, not characters: 126 + 63 × 2 = 252 bytes is refused, though the
        // name has only 189 characters.
        QTest::newRow("long in UTF-8 bytes")
            << "h " + QByteArray(126, 'n') + QByteArray(63, 'x').replace("x", "\xD1\x8F")
            << QStringList{"1|длиннее 251 байт|h " + QString(126, u'n') + QString(63, u'я')};
        QTest::newRow("duplicate, named with the first line")
            << QByteArray("h1 склад\nh2 офис\n# comment\nh3 склад\nh4 склад ")
            << QStringList{"4|имя «склад» уже дано в строке 1|h3 склад", "5|имя «склад» уже дано в строке 1|h4 склад "};
        QTest::newRow("port not a number") << QByteArray("h:http a") << QStringList{"1|порт «http» не число|h:http a"};
        QTest::newRow("port zero") << QByteArray("h:0 a") << QStringList{"1|порт «0»|h:0 a"};
        QTest::newRow("port too big") << QByteArray("h:65536 a") << QStringList{"1|порт «65536»|h:65536 a"};
        QTest::newRow("port with a sign") << QByteArray("h:+80 a") << QStringList{"1|порт «+80»|h:+80 a"};
        QTest::newRow("empty port") << QByteArray("h: a") << QStringList{"1|порт «»|h: a"};
        QTest::newRow("empty host") << QByteArray(":80 a") << QStringList{"1|адрес «:80» не имя узла|:80 a"};
        QTest::newRow("slash in the address") << QByteArray("h/x a") << QStringList{"1|адрес «h/x» не имя узла|h/x a"};
        // The colon of the scheme is taken as the one before a port, so the complaint is about the
        // port and not about the slashes.
        QTest::newRow("URL in place of an address")
            << QByteArray("http://h/ a") << QStringList{"1|порт «//h/» не число|http://h/ a"};
        // The byte D1 opens a two-byte UTF-8 sequence, but EA cannot continue one, so the line is
        // not UTF-8.
        QTest::newRow("not UTF-8, shown as Windows-1251")
            << QByteArray("h \xd1\xea\xeb\xe0\xe4") << QStringList{"1|не в кодировке UTF-8|h Склад"};
        QTest::newRow("bad lines among good ones")
            << QByteArray("h1 a\nh2\nh3 b\nh4 a/b\nh5 c") << QStringList{"2|нет имени|h2", "4|«a/b»|h4 a/b"};
        // A name refused for another reason does not count as given.
        QTest::newRow("a refused line is no first") << QByteArray("h:0 a\nh a") << QStringList{"1|порт «0»|h:0 a"};
    }

    void badLines()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, problems);
        const PullList parsed = parsePullList(list);
        // Comes before the loop because a failed QCOMPARE leaves the function, so the index below
        // stays within parsed.problems.
        QCOMPARE(qsizetype(parsed.problems.size()), problems.size());
        for (qsizetype i = 0; i < problems.size(); ++i) {
            // The bar is the separator, so neither the reason piece nor the text of a row may
            // contain one.
            const QStringList want = problems[i].split(u'|');
            const PullListProblem& got = parsed.problems[size_t(i)];
            QCOMPARE(got.line, want[0].toInt());
            QVERIFY2(got.reason.contains(want[1]), qPrintable(got.reason));
            QCOMPARE(got.text, want[2]);
        }
    }
};

QTEST_GUILESS_MAIN(TestPullList)
#include "tst_pull_list.moc"
