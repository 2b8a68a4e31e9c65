/*
 * Parses text into an int in one pass, shared by the UTF-16 and byte overloads through a callback
 * that yields one character by index. Blanks and a prefix are skipped first, then digits
 * accumulate until the end or the first misfit.
 */
#include "common/whole_number.h"

#include <cstdint>
#include <limits>

namespace {

int digitValue(char32_t c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = int(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = int(c - 'a') + 10;
    else if (c >= 'A' && c <= 'F')
        v = int(c - 'A') + 10;
    // A hex letter in base 10 has a value of 10 or more and is refused here.
    return v < base ? v : -1;
}

template <typename CharAt> std::optional<int> parse(qsizetype size, CharAt at)
{
    qsizetype i = 0;
    while (i < size && at(i) == ' ')
        ++i;

    bool negative = false;
    int base = 10;
    // A sign and a hex prefix exclude each other: "-$10" fails at the "$".
    if (i < size && (at(i) == '$' || at(i) == 'x' || at(i) == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < size && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    } else if (i < size && (at(i) == '+' || at(i) == '-')) {
        negative = at(i) == '-';
        ++i;
    }

    if (i >= size)
        return std::nullopt;
    // Accumulate the magnitude; the negative bound is one larger than the positive one.
    const std::int64_t limit =
        negative ? std::int64_t(std::numeric_limits<int>::max()) + 1 : std::int64_t(std::numeric_limits<int>::max());
    std::int64_t value = 0;
    for (; i < size; ++i) {
        const int d = digitValue(at(i), base);
        if (d < 0)
            return std::nullopt;
        // Checked after every digit, so the 64-bit value cannot overflow. "-2147483648" just fits;
        // "2147483648" and "$80000000" do not.
        value = value * base + d;
        if (value > limit)
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

} // namespace

std::optional<int> parseWholeNumber(QStringView text)
{
    return parse(text.size(), [&](qsizetype i) { return char32_t(text[i].unicode()); });
}

std::optional<int> parseWholeNumber(QByteArrayView text)
{
    return parse(text.size(), [&](qsizetype i) { return char32_t(static_cast<unsigned char>(text[i])); });
}
