#include "web_configurator/http_message.h"

#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray reasonFor(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

QByteArray parameterText(const HttpRequest& request)
{
    const qsizetype mark = request.target.indexOf('?');
    const QByteArray query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
    if (query.isEmpty())
        return request.body;
    if (request.body.isEmpty())
        return query;
    return request.body + "\r\n" + query;
}

QByteArray parameterText(HttpRequest&& request)
{
    const qsizetype mark = request.target.indexOf('?');
    if (mark < 0 || mark + 1 == request.target.size())
        return std::move(request.body); // the body alone: handed over, not shared
    return parameterText(std::as_const(request));
}

namespace {
// Decodes `piece` into `out`, which may be where the piece itself starts: the text never
// grows, so every byte is read before its place is written. Returns the decoded length.
qsizetype decodeInto(char* out, QByteArrayView piece)
{
    char* o = out;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        // Plain bytes are moved a run at a time.
        const char* special = p;
        while (special < end && *special != '+' && *special != '%')
            ++special;
        if (o != p)
            std::memmove(o, p, size_t(special - p));
        o += special - p;
        p = special;
        if (p == end)
            break;
        if (*p == '+') {
            *o++ = ' ';
            ++p;
            continue;
        }
        // "%" and the two characters after it (fewer at the end: "%A" is the byte 0x0A) give
        // one byte, or nothing when they are no hexadecimal number or give 0.
        const qsizetype digits = std::min<qsizetype>(2, end - p - 1);
        int value = digits > 0 ? 0 : -1;
        for (qsizetype i = 1; i <= digits && value >= 0; ++i) {
            const int digit = hexValue(p[i]);
            value = digit < 0 ? -1 : value * 16 + digit;
        }
        if (value > 0)
            *o++ = char(value);
        p += 1 + digits;
    }
    return o - out;
}
} // namespace

QByteArray decodeParameter(QByteArrayView piece)
{
    QByteArray out(piece.size(), Qt::Uninitialized);
    out.truncate(decodeInto(out.data(), piece));
    return out;
}

QByteArrayList parameterList(QByteArray text)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    QByteArrayList list;
    if (text.isEmpty())
        return list;
    QVarLengthArray<std::pair<qsizetype, qsizetype>, 8> pieces; // start, length
    qsizetype largest = 0;
    for (qsizetype start = 0;;) {
        const qsizetype amp = text.indexOf('&', start);
        const qsizetype length = (amp < 0 ? text.size() : amp) - start;
        if (length > pieces.value(largest).second)
            largest = pieces.size();
        pieces.append({start, length});
        if (amp < 0)
            break;
        start = amp + 1;
    }
    // The small pieces are copied out first; the largest one (a configuration text) is then
    // decoded at the front of the text's own buffer and keeps it, so it is never copied.
    list.reserve(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        list.append(i == largest ? QByteArray()
                                 : decodeParameter(QByteArrayView(text).sliced(pieces[i].first, pieces[i].second)));
    char* front = text.data(); // a shared text is copied here, once
    text.truncate(decodeInto(front, QByteArrayView(front + pieces[largest].first, pieces[largest].second)));
    list[largest] = std::move(text);
    return list;
}

void HttpResponse::setStatus(int code)
{
    status_ = code;
    reason_ = reasonFor(code);
}

void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& h : headers_) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers_.append({name, value});
}

QByteArray HttpResponse::takeHead()
{
    setHeader(QByteArrayLiteral("Server"), QByteArrayLiteral("VektanD_ConfHelper"));
    setHeader(QByteArrayLiteral("Content-Type"), contentType_);
    if (contentLength_ == -1 && !body_.isEmpty())
        contentLength_ = body_.size();
    if (contentLength_ >= 0)
        setHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(contentLength_));

    // Measured first, then written once into a buffer of exactly that size.
    char status[16];
    const qsizetype statusLength = std::to_chars(status, status + sizeof status, status_).ptr - status;
    qsizetype size = 9 + statusLength + 1 + reason_.size() + 2 + 2;
    for (const auto& h : headers_)
        size += h.first.size() + 2 + h.second.size() + 2;
    QByteArray out(size, Qt::Uninitialized);
    char* o = out.data();
    const auto put = [&o](QByteArrayView bytes) {
        if (bytes.isEmpty())
            return; // an empty QByteArray may have no storage at all
        std::memcpy(o, bytes.data(), size_t(bytes.size()));
        o += bytes.size();
    };
    put("HTTP/1.1 ");
    put(QByteArrayView(status, statusLength));
    put(" ");
    put(reason_);
    put("\r\n");
    for (const auto& h : headers_) {
        put(h.first);
        put(": ");
        put(h.second);
        put("\r\n");
    }
    put("\r\n");
    headerWritten_ = true;
    return out;
}

QByteArray HttpResponse::takeBody()
{
    return std::exchange(body_, QByteArray());
}
