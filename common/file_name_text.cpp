/*
 * Converts file names between bytes and text. Reading first checks the whole name as UTF-8 and
 * falls back to Windows-1251 for all of it, so the two encodings are never mixed within one name.
 * The way back uses the same table in reverse and gives up at the first character it cannot place.
 */
#include "common/file_name_text.h"

namespace {

// The characters of the bytes 0x80-0xBF in Windows-1251; 0xC0-0xFF are А-я in order. 0x98 has
// no character there and stands for U+0098, as Windows reads it, so that every byte maps back.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

std::optional<char> windows1251Byte(char16_t c)
{
    if (c < 0x80)
        return char(c);
    if (c >= 0x0410 && c <= 0x044F)
        return char(0xC0 + (c - 0x0410));
    // The position in the table is the byte's distance from 0x80: Ё (U+0401) is at index 40, so it
    // becomes 0xA8.
    for (int i = 0; i < 64; ++i) {
        if (kHighHalf[i] == c)
            return char(0x80 + i);
    }
    return std::nullopt;
}

} // namespace

bool isWellFormedUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int follow;
        unsigned char low = 0x80;  // bounds of the first continuation byte: no overlong forms,
        unsigned char high = 0xBF; // no surrogates, nothing above U+10FFFF
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            // For example, ED A0 80 would spell the surrogate U+D800; A0 is above the 9F allowed
            // here, so it is refused.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length test must come first, as it keeps the reads inside the buffer: a name ending
        // in E2 82 has one byte left where two are needed, and fails.
        if (end - p < follow || *p < low || *p > high)
            return false;
        ++p;
        for (int i = 1; i < follow; ++i, ++p) {
            if (*p < 0x80 || *p > 0xBF)
                return false;
        }
    }
    return true;
}

QString fileNameText(QByteArrayView bytes)
{
    if (isWellFormedUtf8(bytes))
        return QString::fromUtf8(bytes);
    // Each byte gives exactly one UTF-16 unit, so the size is known beforehand and the loop fills
    // every position.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QChar(b < 0x80 ? char16_t(b) : b >= 0xC0 ? char16_t(0x0410 + (b - 0xC0)) : kHighHalf[b - 0x80]);
    }
    return text;
}

std::optional<QByteArray> windows1251Bytes(QStringView text)
{
    // Works on UTF-16 units, so a character outside the basic plane arrives as two surrogates,
    // neither of which has a byte, and the result is nothing.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text) {
        const std::optional<char> byte = windows1251Byte(c.unicode());
        if (!byte)
            return std::nullopt;
        *out++ = *byte;
    }
    return bytes;
}
