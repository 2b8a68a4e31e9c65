/*
 * Builds a header list line by line and looks values up in it. Lines must be added in arrival
 * order, since a continuation extends the last entry.
 */
#include "common/http_headers.h"

namespace {

QByteArray withoutLeadingBlanks(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return text.sliced(i).toByteArray();
}

} // namespace

void addHeaderLine(HeaderList& headers, const QByteArray& line, Continuation continuation)
{
    // With no header to extend, a line that begins with a blank is taken as a header of its own.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
        QByteArray& value = headers.last().second;
        // An empty value does not end in a blank, so it gains one in either mode.
        if (continuation == Continuation::OneBlank || !(value.endsWith(' ') || value.endsWith('\t')))
            value += ' ';
        value += withoutLeadingBlanks(line);
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        headers.append({line, QByteArray()});
    else
        headers.append({line.left(colon), withoutLeadingBlanks(QByteArrayView(line).sliced(colon + 1))});
}

QByteArray findHeader(const HeaderList& headers, QByteArrayView name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}
