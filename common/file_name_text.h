#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// File names are bytes. A name that is well-formed UTF-8 is read as UTF-8; any other name
// (one copied from a Windows machine, whose names are in its Russian code page) is read as
// Windows-1251, which maps every byte to a character and back.
QString fileNameText(QByteArrayView bytes);

bool isWellFormedUtf8(QByteArrayView bytes);

// The Windows-1251 bytes of `text`; nothing when a character has no byte there.
std::optional<QByteArray> windows1251Bytes(QStringView text);
