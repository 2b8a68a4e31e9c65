#include "web_configurator/http_message.h"

#include <algorithm>
#include <charconv>
#include <cstring>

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

QByteArray decodeParameter(QByteArrayView piece)
{
    QByteArray out(piece.size(), Qt::Uninitialized);
    char* o = out.data();
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        // Plain bytes are copied a run at a time.
        const char* special = p;
        while (special < end && *special != '+' && *special != '%')
            ++special;
        std::memcpy(o, p, size_t(special - p));
        o += special - p;
        p = special;
        if (p == end)
            break;
        if (*p == '+') {
            *o++ = ' ';
            ++p;
            continue;
        }
        // "%" and the two characters after it (fewer at the end) give one byte or nothing.
        const qsizetype after = end - p - 1;
        const int hi = after >= 1 ? hexValue(p[1]) : -1;
        const int lo = after >= 2 ? hexValue(p[2]) : -1;
        if (hi >= 0 && lo >= 0 && (hi | lo) != 0)
            *o++ = char(hi * 16 + lo);
        p += 1 + std::min<qsizetype>(2, after);
    }
    out.truncate(o - out.data());
    return out;
}

QByteArrayList parameterList(QByteArrayView text)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text = text.first(nul);
    QByteArrayList list;
    if (text.isEmpty())
        return list;
    qsizetype start = 0;
    for (;;) {
        const qsizetype amp = text.indexOf('&', start);
        list.append(decodeParameter(text.sliced(start, (amp < 0 ? text.size() : amp) - start)));
        if (amp < 0)
            break;
        start = amp + 1;
    }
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
    return takeHeadAndBody(false);
}

QByteArray HttpResponse::takeAll()
{
    return takeHeadAndBody(true);
}

QByteArray HttpResponse::takeHeadAndBody(bool withBody)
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
    qsizetype size = 9 + statusLength + 1 + reason_.size() + 2 + 2 + (withBody ? body_.size() : 0);
    for (const auto& h : headers_)
        size += h.first.size() + 2 + h.second.size() + 2;
    QByteArray out(size, Qt::Uninitialized);
    char* o = out.data();
    const auto put = [&o](QByteArrayView bytes) {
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
    if (withBody)
        put(std::exchange(body_, QByteArray()));
    return out;
}

QByteArray HttpResponse::takeBody()
{
    return std::exchange(body_, QByteArray());
}
