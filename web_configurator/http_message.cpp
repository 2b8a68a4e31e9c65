#include "web_configurator/http_message.h"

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
    QByteArray out;
    out.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%') {
            // "%" and the two characters after it (fewer at the end) give one byte or nothing.
            const int hi = i + 1 < piece.size() ? hexValue(piece[i + 1]) : -1;
            const int lo = i + 2 < piece.size() ? hexValue(piece[i + 2]) : -1;
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0)
                out.append(char(hi * 16 + lo));
            i += std::min<qsizetype>(2, piece.size() - 1 - i);
        } else {
            out.append(c);
        }
    }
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

    // One buffer for the whole answer: it goes out in one write.
    qsizetype size = 32 + reason_.size() + (withBody ? body_.size() : 0);
    for (const auto& h : headers_)
        size += h.first.size() + h.second.size() + 4;
    QByteArray out;
    out.reserve(size);
    out.append("HTTP/1.1 ", 9).append(QByteArray::number(status_)).append(' ').append(reason_).append("\r\n", 2);
    for (const auto& h : headers_)
        out.append(h.first).append(": ", 2).append(h.second).append("\r\n", 2);
    out.append("\r\n", 2);
    headerWritten_ = true;
    if (withBody)
        out.append(std::exchange(body_, QByteArray()));
    return out;
}

QByteArray HttpResponse::takeBody()
{
    return std::exchange(body_, QByteArray());
}
