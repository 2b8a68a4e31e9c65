#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <optional>

// Reads a number typed by a person or sent in a protocol field (ports, Content-Length,
// status codes): leading blanks, then an optional sign and decimal digits, or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; nothing may follow, and the value must fit in
// a signed 32-bit integer. Anything else is no whole number.
std::optional<int> parseWholeNumber(QStringView text);
std::optional<int> parseWholeNumber(QByteArrayView text);
