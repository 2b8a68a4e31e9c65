/*
 * Checks how the bytes of a file name become text and how that text becomes bytes again.
 * Well-formed UTF-8 is decoded as such; other names are read as Windows-1251, one character for
 * each byte. The round trip matters because a name shown as text must lead back to the same file,
 * and a text that has no Windows-1251 form must be refused rather than altered.
 */
#include "common/file_name_text.h"

#include <QTest>

class TestFileNameText : public QObject {
    Q_OBJECT
private slots:
    void readsNames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("office 1") << QStringLiteral("office 1");
        QTest::newRow("UTF-8") << QByteArray("\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81") << QStringLiteral("Офис");
        QTest::newRow("UTF-8 outside the BMP") << QByteArray("a\xF0\x9F\x98\x80") << QStringLiteral("a\U0001F600");
        QTest::newRow("Windows-1251 letter") << QByteArray("caf\xE9") << QStringLiteral("cafй");
        QTest::newRow("Windows-1251 word") << QByteArray("\xCE\xF4\xE8\xF1 \xB9"
                                                         "2")
                                           << QStringLiteral("Офис №2");
        QTest::newRow("Windows-1251 Yo and quotes")
            << QByteArray("\xA8\xEB\xEA\xE0 \xAB\xE0\xBB") << QStringLiteral("Ёлка «а»");
        // Windows-1251 assigns no character to 98, so it becomes the control character U+0098 and
        // can still be mapped back.
        QTest::newRow("the byte without a character") << QByteArray("x\x98") << QStringLiteral("x\u0098");
        // Byte runs that look like UTF-8 but are not well-formed.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("АЇ");
        // Decoded by its bits this would be the surrogate U+D800, which UTF-8 forbids, so the
        // three bytes become three characters.
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("н\u00A0Ђ");
        // The bits give 110000, one above the last code point.
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("фђЂЂ");
        QTest::newRow("cut short") << QByteArray("a\xD0") << QStringLiteral("aР");
    }

    void readsNames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fileNameText(bytes), text);
    }

    void everyByteMapsBack()
    {
        // Zero is left out, as a file name cannot contain it.
        for (int b = 1; b < 256; ++b) {
            const QByteArray bytes = QByteArray("\xFF") + char(b); // never well-formed UTF-8
            const std::optional<QByteArray> back = windows1251Bytes(fileNameText(bytes));
            QVERIFY2(back && *back == bytes, qPrintable(QString::number(b, 16)));
        }
    }

    void charactersWithoutAByte_data()
    {
        QTest::addColumn<QString>("text");
        // Its code point is E9, but as a Windows-1251 byte E9 means й, so passing the number
        // through would name another file.
        QTest::newRow("Latin e acute") << QStringLiteral("café");
        QTest::newRow("Greek") << QStringLiteral("Ω");
        QTest::newRow("outside the BMP") << QStringLiteral("\U0001F600");
    }

    void charactersWithoutAByte()
    {
        QFETCH(QString, text);
        QVERIFY(!windows1251Bytes(text));
    }
};

QTEST_GUILESS_MAIN(TestFileNameText)
#include "tst_file_name_text.moc"
