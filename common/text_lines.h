#pragma once

#include <QByteArrayView>

// Calls `onLine` for every line of `bytes`: the text ends at its first NUL byte; a line ends
// at CR, at LF, or at CR LF (one break); a break at the very end starts no further line.
template <typename OnLine>
void forEachLine(QByteArrayView bytes, OnLine&& onLine)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        onLine(QByteArrayView(p, lineEnd - p));
        if (lineEnd < end && *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
            p = lineEnd + 2;
        else
            p = lineEnd + 1;
    }
}
