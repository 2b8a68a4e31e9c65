#pragma once

#include "common/http_headers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <memory>
#include <vector>

class TextFile;

// The head of one request as read from a connection; its body is read as it arrives
// (RequestBody, ParameterReader).
struct HttpRequest {
    QByteArray method; // upper case
    QByteArray target;
    QByteArray version; // as sent, e.g. "HTTP/1.1"
    HeaderList headers; // in arrival order, continuation lines joined

    // The value of the first header with that name (compared ignoring case); null if none.
    QByteArray header(QByteArrayView name) const;
    // The target's text after its first "?"; empty when there is none.
    QByteArray query() const;
};

// Where an answer's bytes go: a connection, or a buffer in tests.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // Sends the pieces in order, as one stream; false when they cannot go out.
    virtual bool send(const QByteArrayView* pieces, int count) = 0;
    // A sink that can send a file's bytes straight from the file (a socket, from the page
    // cache) gets them through sendFile(); any other through send(), read in pieces.
    virtual bool sendsFiles() const { return false; }
    // Sends the first `length` bytes of the open file `fd`; false when they cannot go out.
    virtual bool sendFile(int fd, qint64 length);
};

// An answer's bytes collected in memory.
class ByteSink final : public ResponseSink {
public:
    bool send(const QByteArrayView* pieces, int count) override;
    QByteArray bytes;
};

// The response under construction. Header lines keep their order; setting a name that is
// present (ignoring case) replaces its value in place. The body is bytes in memory and texts
// of files, sent in the order they were added; a file's text is read only as it goes out.
class HttpResponse final {
public:
    HttpResponse();
    ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    void setStatus(int code);
    void setContentType(const QByteArray& type) { contentType_ = type; }
    void setHeader(const QByteArray& name, const QByteArray& value);

    // The body becomes these bytes alone.
    void setBody(const QByteArray& body);
    // Adds bytes to the body (shared, not copied).
    void appendBody(const QByteArray& bytes);
    // Adds a file's text to the body.
    void appendBody(std::unique_ptr<TextFile> text);

    // The status line and header lines: Server and Content-Type are set first, Content-Length
    // when stated or when there is a body.
    QByteArray head();
    // The head, then the body; false when the connection failed on the way.
    bool write(ResponseSink& sink);

private:
    struct Part;
    qint64 bodySize() const;

    int status_ = 200;
    QByteArray reason_ = QByteArrayLiteral("OK");
    QByteArray contentType_ = QByteArrayLiteral("text/html");
    QList<QPair<QByteArray, QByteArray>> headers_;
    std::vector<Part> body_;
    qint64 contentLength_ = -1;
};

// The reason phrase of a status code, as the status line gives it ("Not Found").
QByteArray reasonFor(int code);

// The header lines that keep a browser from storing or reusing an answer, set on every answer
// and refusal this server sends.
void setNoCacheHeaders(HttpResponse& response);
