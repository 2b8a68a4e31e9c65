/*
 * Table-driven checks of parseWholeNumber, which turns text into an optional int. The data slot
 * fills rows of text, expected validity and expected value, and Qt Test runs the test slot once
 * for each of them. Every row goes through the QStringView overload and the QByteArrayView
 * overload, which must agree. A last test feeds both of them digits from outside ASCII.
 */
#include "common/whole_number.h"

#include <QTest>

class TestWholeNumber : public QObject {
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");

        QTest::newRow("decimal") << "80" << true << 80;
        QTest::newRow("leading blanks") << "   8080" << true << 8080;
        QTest::newRow("plus sign") << "+12" << true << 12;
        QTest::newRow("minus sign") << "-1" << true << -1;
        QTest::newRow("leading zeros") << "000443" << true << 443;
        QTest::newRow("dollar hex") << "$1F" << true << 31;
        QTest::newRow("x hex") << "x10" << true << 16;
        QTest::newRow("X hex") << "Xff" << true << 255;
        QTest::newRow("0x hex") << "0x50" << true << 80;
        // Hex digits may mix cases: 10 * 256 + 11 * 16 + 12 = 2748.
        QTest::newRow("0X hex") << "0XAbC" << true << 0xABC;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        // 2147483648 does not fit in an int, so the literal is made as long long and narrowed to
        // the int that the value column needs.
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("hex max") << "$7FFFFFFF" << true << 0x7FFFFFFF;

        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("blanks only") << "   " << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("trailing letters") << "80x" << false << 0;
        QTest::newRow("trailing blank") << "80 " << false << 0;
        QTest::newRow("inner blank") << "8 0" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        QTest::newRow("sign before hex") << "-$10" << false << 0;
        QTest::newRow("hex digits without prefix") << "1F" << false << 0;
        QTest::newRow("a letter just past the decimal digits") << "2a" << false << 0;
        QTest::newRow("decimal point") << "1.5" << false << 0;
        QTest::newRow("overflow") << "2147483648" << false << 0;
        QTest::newRow("underflow") << "-2147483649" << false << 0;
        // $80000000 is 2147483648, one past the largest int; it is refused and does not wrap to a
        // negative number.
        QTest::newRow("hex overflow") << "$80000000" << false << 0;
        QTest::newRow("huge") << "99999999999999999999999" << false << 0;
        QTest::newRow("leading tab") << "\t80" << false << 0;
        QTest::newRow("two signs") << "+-1" << false << 0;
    }

    void parses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);

        const std::optional<int> fromText = parseWholeNumber(QStringView(text));
        QCOMPARE(fromText.has_value(), valid);
        if (valid)
            QCOMPARE(*fromText, value);

        // Protocol fields arrive as bytes and must follow the same rule.
        const QByteArray bytes = text.toLatin1();
        const std::optional<int> fromBytes = parseWholeNumber(QByteArrayView(bytes));
        // Comparing the optionals whole also demands that a text refused by one overload is
        // refused by the other.
        QCOMPARE(fromBytes, fromText);
    }

    void nonAsciiDigitsAreNoNumber()
    {
        QVERIFY(!parseWholeNumber(QStringView(u"٨٠")).has_value());
        // A byte above 0x7F after a good digit refuses the whole text; the number does not simply
        // end at 8.
        QVERIFY(!parseWholeNumber(QByteArrayView("8\xB0")).has_value());
    }
};

QTEST_APPLESS_MAIN(TestWholeNumber)
#include "tst_whole_number.moc"
