#include "web_configurator/http_message.h"

#include "config_store/text_file.h"

#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <cstring>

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
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

// Only the first "?" splits, so "/a?b?c" gives "b?c".
QByteArray HttpRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

void setNoCacheHeaders(HttpResponse& response)
{
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store, no-cache, must-revalidate"));
    response.setHeader(QByteArrayLiteral("Expires"), QByteArrayLiteral("Mon, 26 Jul 1997 05:00:00 GMT"));
}

// Refuses by default: a sink whose sendsFiles() returns true has to override this too, or write()
// fails at the first file sent that way.
bool ResponseSink::sendFile(int, qint64)
{
    return false;
}

bool ByteSink::send(const QByteArrayView* pieces, int count)
{
    for (int i = 0; i < count; ++i)
        bytes += pieces[i];
    return true;
}

// One piece of a body: bytes, or a file's text when `text` is set.
struct HttpResponse::Part {
    QByteArray bytes;
    std::unique_ptr<TextFile> text;
};

HttpResponse::HttpResponse()
{
    headers_.reserve(6); // the usual answer's header lines, without regrowing
}

// Defined here because Part and TextFile are incomplete types in the header, and destroying body_
// needs both complete.
HttpResponse::~HttpResponse() = default;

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

void HttpResponse::setBody(const QByteArray& body)
{
    body_.clear();
    appendBody(body);
}

void HttpResponse::appendBody(const QByteArray& bytes)
{
    body_.push_back({bytes, nullptr});
}

void HttpResponse::appendBody(std::unique_ptr<TextFile> text)
{
    body_.push_back({QByteArray(), std::move(text)});
}

// The sum becomes Content-Length, so a part's size here has to match the bytes write() sends for
// it.
qint64 HttpResponse::bodySize() const
{
    qint64 size = 0;
    for (const Part& part : body_)
        size += part.text ? part.text->size() : part.bytes.size();
    return size;
}

QByteArray HttpResponse::head()
{
    // setHeader() replaces, so a second head() doubles no line; a Content-Type given through
    // setHeader() gives way to contentType_.
    setHeader(QByteArrayLiteral("Server"), QByteArrayLiteral("VektanD_ConfHelper"));
    setHeader(QByteArrayLiteral("Content-Type"), contentType_);
    if (contentLength_ == -1 && bodySize() > 0)
        contentLength_ = bodySize();
    if (contentLength_ >= 0)
        setHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(contentLength_));

    // Measured first, then written once into a buffer of exactly that size.
    char status[16];
    const qsizetype statusLength = std::to_chars(status, status + sizeof status, status_).ptr - status;
    // 9 is "HTTP/1.1 ", 1 the blank before the reason, 2 and 2 the line ends; "200 OK" without
    // header lines takes 9 + 3 + 1 + 2 + 2 + 2 = 19 bytes. This sum and the put() calls below have
    // to change together, as put() checks no bounds.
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
    return out;
}

bool HttpResponse::write(ResponseSink& sink)
{
    // Bytes in memory are gathered behind the head and go out in one write; a file's text
    // goes out from the file.
    const QByteArray headBytes = head();
    QVarLengthArray<QByteArrayView, 4> pieces{headBytes};
    const auto flush = [&sink, &pieces] {
        const bool ok = pieces.isEmpty() || sink.send(pieces.data(), int(pieces.size()));
        pieces.clear();
        return ok;
    };
    for (const Part& part : body_) {
        if (!part.text) {
            if (!part.bytes.isEmpty())
                pieces.append(part.bytes);
            continue;
        }
        const TextFile& text = *part.text;
        if (text.isHeld()) {
            if (!text.heldText().isEmpty())
                pieces.append(text.heldText());
            continue;
        }
        // What is queued comes before this file in the body, so it has to go out first.
        if (!flush())
            return false;
        if (text.isAsStored() && sink.sendsFiles()) {
            if (!sink.sendFile(text.fd(), text.storedBytes()))
                return false;
            // The literal has static storage, so the queued view stays valid until a later flush.
            if (text.addsLastBreak())
                pieces.append("\r\n");
        } else if (!text.readText([&sink](QByteArrayView piece) { return sink.send(&piece, 1); })) {
            return false;
        }
    }
    return flush();
}
