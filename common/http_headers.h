#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Header lines of an HTTP message, in arrival order.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// How a continuation line (one that begins with a blank or a tab) joins the value before it.
enum class Continuation {
    OneBlank,                 // always with one blank
    OneBlankUnlessValueBlank, // with none when the value already ends in a blank or a tab
};

// Takes one header line: the name is the text before the first ":", the value the text after
// it with leading blanks and tabs removed; a line without ":" is a name with an empty value.
void addHeaderLine(HeaderList& headers, const QByteArray& line, Continuation continuation);

// The value of the first header with that name, compared ignoring case; null when absent.
QByteArray findHeader(const HeaderList& headers, QByteArrayView name);
