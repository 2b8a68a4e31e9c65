#include "controller_link/reply_reader.h"

#include "common/http_headers.h"
#include "common/socket_errors.h"
#include "common/text_lines.h"
#include "common/whole_number.h"

#include <cerrno>
#include <limits>
#include <optional>

namespace {

struct Reply {
    QByteArray statusLine;
    HeaderList headers;
    QByteArray body;
    bool untilClose = false; // the body ended with the connection

    QByteArray header(QByteArrayView name) const { return findHeader(headers, name); }
};

LinkStatus readHeaders(SocketReader& reader, Reply& reply, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        if (LinkStatus read = linkStatusOf(reader.readLine(line), maxBody); !read.ok())
            return read;
        if (line.isEmpty())
            return {};
        if (reader.consumed() > SocketReader::kMaxHeadBytes)
            return LinkStatus::failed(QStringLiteral("The controller's reply has more than 1 MiB of header lines."));
        addHeaderLine(reply.headers, line, Continuation::OneBlankUnlessValueBlank);
    }
}

// The hexadecimal digits before the first blank, and nothing else there; any other text is 0.
// A size too large for the type stays at its largest value (and is refused as too large).
qint64 chunkSize(QByteArrayView line)
{
    const qsizetype blank = line.indexOf(' ');
    const QByteArrayView text = blank < 0 ? line : line.first(blank);
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    qint64 size = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        size = size > (kLargest - digit) / 16 ? kLargest : size * 16 + digit;
    }
    return size;
}

LinkStatus readChunkedBody(SocketReader& reader, QByteArray& body, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        if (LinkStatus read = linkStatusOf(reader.readLine(line), maxBody); !read.ok())
            return read;
        const qint64 size = chunkSize(line);
        if (size == 0)
            break;
        if (size > maxBody - body.size())
            return linkStatusOf({IoStatus::TooLarge}, maxBody);
        QByteArray chunk;
        if (LinkStatus read = linkStatusOf(reader.readExactly(size, chunk), maxBody); !read.ok())
            return read;
        body += chunk;
        // The break after the chunk.
        if (LinkStatus read = linkStatusOf(reader.readLine(line), maxBody); !read.ok())
            return read;
    }
    return linkStatusOf(reader.readLine(line), maxBody); // the line after the last chunk
}

// The status line, the header lines and the body, as the headers say it comes.
LinkStatus readReply(SocketReader& reader, Reply& reply, qint64 maxBody)
{
    if (LinkStatus read = linkStatusOf(reader.readLine(reply.statusLine), maxBody); !read.ok())
        return read;
    if (LinkStatus read = readHeaders(reader, reply, maxBody); !read.ok())
        return read;

    const std::optional<int> length = parseWholeNumber(QByteArrayView(reply.header("Content-Length")));
    if (length && *length >= 0) {
        if (*length > maxBody)
            return linkStatusOf({IoStatus::TooLarge}, maxBody);
        return linkStatusOf(reader.readExactly(*length, reply.body), maxBody);
    }
    if (reply.header("Transfer-Encoding").contains("chunked"))
        return readChunkedBody(reader, reply.body, maxBody);
    reply.untilClose = true;
    return linkStatusOf(reader.readToClose(reply.body), maxBody);
}

// A 2xx status without Location is Ok; any other status fails with the text after the
// protocol name, a status that is no number with the number rule's text.
LinkStatus judgeStatus(const Reply& reply)
{
    const QByteArray& statusLine = reply.statusLine;
    const qsizetype firstBlank = statusLine.indexOf(' ');
    const QByteArray statusText = firstBlank < 0 ? QByteArray() : statusLine.mid(firstBlank + 1);
    const qsizetype secondBlank = statusText.indexOf(' ');
    const QByteArray codeText = secondBlank < 0 ? statusText : statusText.left(secondBlank);
    const std::optional<int> code = parseWholeNumber(QByteArrayView(codeText));
    if (!code)
        return LinkStatus::failed(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(codeText)));
    if (*code < 200 || *code > 299 || !reply.header("Location").isEmpty())
        return LinkStatus::failed(QString::fromUtf8(statusText));
    return {};
}

} // namespace

LinkStatus linkStatusOf(IoResult result, qint64 maxBodyBytes)
{
    switch (result.status) {
    case IoStatus::Ok:
        return {};
    case IoStatus::Closed:
        return LinkStatus::failed(QStringLiteral("Connection Closed Gracefully."));
    case IoStatus::TimedOut:
        return LinkStatus::failed(socketErrorFromErrno(ETIMEDOUT));
    case IoStatus::Cancelled:
        return LinkStatus::cancelled();
    case IoStatus::TooLarge:
        return LinkStatus::failed(
            QStringLiteral("The controller's reply is larger than %1 MiB.").arg(maxBodyBytes / (qint64{1024} * 1024)));
    case IoStatus::Failed:
        break;
    }
    return LinkStatus::failed(socketErrorFromErrno(result.error));
}

ControllerReply readControllerReply(SocketReader& reader, qint64 maxBodyBytes, bool& connectionEnds)
{
    connectionEnds = true;
    Reply reply;
    LinkStatus status = readReply(reader, reply, maxBodyBytes);
    if (status.ok())
        status = judgeStatus(reply);
    if (!status.ok())
        return status.endedReply();

    const bool http10 = reply.statusLine.mid(5, 3) == "1.0";
    connectionEnds =
        reply.untilClose || http10 || reply.header("Connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
    return {Outcome::Ok, reply.body, QString()};
}

QByteArrayList splitIdentityReply(QByteArrayView reply)
{
    QByteArray text = reply.toByteArray();
    text.replace(';', "\r\n");
    QByteArrayList fields;
    forEachLine(text, [&fields](QByteArrayView line) { fields.append(line.toByteArray()); });
    return fields;
}
