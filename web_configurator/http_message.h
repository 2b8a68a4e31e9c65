#pragma once

#include "common/http_headers.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>

// One request as read from a connection.
struct HttpRequest {
    QByteArray method; // upper case
    QByteArray target;
    QByteArray version; // as sent, e.g. "HTTP/1.1"
    HeaderList headers; // in arrival order, continuation lines joined
    QByteArray body;

    // The value of the first header with that name (compared ignoring case); null if none.
    QByteArray header(QByteArrayView name) const;
};

// The parameter text of a request: the body, the query, or both joined by CR LF.
QByteArray parameterText(const HttpRequest& request);
// The same, taking the body out of the request when it is the whole text.
QByteArray parameterText(HttpRequest&& request);

// The parameter text cut at every "&" (a NUL ends it) and each piece decoded: "+" becomes a
// blank, "%XY" the byte XY ("%X" at the end of a piece the byte X), dropped when it is 0 or
// not a hexadecimal number.
QByteArrayList parameterList(QByteArray text);
QByteArray decodeParameter(QByteArrayView piece);

// The response under construction. Header lines keep their order; setting a name that is
// present (ignoring case) replaces its value in place.
class HttpResponse final {
public:
    HttpResponse() { headers_.reserve(6); } // the usual answer's header lines, without regrowing

    int status() const { return status_; }
    const QByteArray& body() const { return body_; }
    bool headerWritten() const { return headerWritten_; }

    void setStatus(int code);
    void setContentType(const QByteArray& type) { contentType_ = type; }
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setBody(const QByteArray& body) { body_ = body; }

    // The status line and header lines (and marks them written): Server and Content-Type
    // are set first, Content-Length when stated or when a body exists.
    QByteArray takeHead();
    // The body bytes, emptying the body.
    QByteArray takeBody();

private:
    int status_ = 200;
    QByteArray reason_ = QByteArrayLiteral("OK");
    QByteArray contentType_ = QByteArrayLiteral("text/html");
    QList<QPair<QByteArray, QByteArray>> headers_;
    QByteArray body_;
    qint64 contentLength_ = -1;
    bool headerWritten_ = false;
};
