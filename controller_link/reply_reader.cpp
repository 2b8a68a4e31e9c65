#include "controller_link/reply_reader.h"

#include "common/http_headers.h"
#include "common/socket_errors.h"
#include "common/text_lines.h"
#include "common/whole_number.h"

#include <cerrno>
#include <limits>
#include <optional>

namespace {

namespace Texts {
const QString malformedSize =
    QStringLiteral("Ответ контроллера искажён: строка «%1» не является размером части ответа.");
const QString malformedChunkEnd =
    QStringLiteral("Ответ контроллера искажён: часть ответа длиннее названного перед ней размера.");
const QString malformedLength = QStringLiteral("Ответ контроллера искажён: в нём названы разные длины («%1» и «%2»).");
const QString encoded = QStringLiteral("Контроллер прислал ответ в кодировке «%1» (%2), а принимается только ответ "
                                       "без сжатия и преобразований.");
const QString partial = QStringLiteral("Контроллер прислал только часть ответа (%1).");
const QString headTooLarge = QStringLiteral("The controller's reply has more than 1 MiB of header lines.");
} // namespace Texts

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A header value without the blanks and tabs around it: a value is read only so trimmed,
// whatever a server puts around it ("Content-Length: 123 " is 123).
QByteArray trimmedValue(QByteArrayView value)
{
    qsizetype from = 0;
    qsizetype to = value.size();
    while (from < to && isBlank(value[from]))
        ++from;
    while (to > from && isBlank(value[to - 1]))
        --to;
    return value.sliced(from, to - from).toByteArray();
}

// A line of the reply as it may be shown in a message: its start only.
QString shownLine(const QByteArray& line)
{
    constexpr qsizetype kShown = 40;
    return QString::fromUtf8(line.left(kShown)) + (line.size() > kShown ? QStringLiteral("…") : QString());
}

struct Reply {
    QByteArray statusLine;
    HeaderList headers;
    QByteArray body;
    bool untilClose = false; // the body ended with the connection

    QByteArray header(QByteArrayView name) const { return trimmedValue(findHeader(headers, name)); }
};

// The status code: the status text (after the first blank) up to its next blank, as a
// whole number; with that text for the message when it is none.
std::optional<int> statusCodeOf(const QByteArray& statusLine, QByteArray* codeText = nullptr)
{
    const qsizetype firstBlank = statusLine.indexOf(' ');
    const QByteArray statusText = firstBlank < 0 ? QByteArray() : statusLine.mid(firstBlank + 1);
    const qsizetype secondBlank = statusText.indexOf(' ');
    const QByteArray code = secondBlank < 0 ? statusText : statusText.left(secondBlank);
    if (codeText)
        *codeText = code;
    return parseWholeNumber(QByteArrayView(code));
}

LinkStatus readHeaders(SocketReader& reader, HeaderList& headers, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        if (LinkStatus read = linkStatusOf(reader.readLine(line), maxBody); !read.ok())
            return read;
        if (line.isEmpty())
            return {};
        if (reader.consumed() > SocketReader::kMaxHeadBytes)
            return LinkStatus::failed(Texts::headTooLarge);
        addHeaderLine(headers, line, Continuation::OneBlankUnlessValueBlank);
    }
}

// A size line is hexadecimal digits, then blanks or tabs and a ";" extension, which is
// ignored; anything else (an empty line, a prefix such as "0x", a sign, a number past 64 bits)
// is no size. Taking such a line as size 0 would end the body there and store its start
// as if it were all of it.
std::optional<qint64> chunkSize(QByteArrayView line)
{
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    qint64 size = 0;
    qsizetype i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (size > (kLargest - digit) / 16)
            return std::nullopt;
        size = size * 16 + digit;
    }
    if (i == 0)
        return std::nullopt;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i < line.size() && line[i] != ';')
        return std::nullopt;
    return size;
}

LinkStatus readChunkedBody(SocketReader& reader, QByteArray& body, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        if (LinkStatus read = linkStatusOf(reader.readLine(line), maxBody); !read.ok())
            return read;
        const std::optional<qint64> size = chunkSize(line);
        if (!size)
            return LinkStatus::failed(Texts::malformedSize.arg(shownLine(line)));
        if (*size == 0)
            break;
        if (*size > maxBody - body.size())
            return linkStatusOf({IoStatus::TooLarge}, maxBody);
        QByteArray chunk;
        if (LinkStatus read = linkStatusOf(reader.readExactly(*size, chunk), maxBody); !read.ok())
            return read;
        body += chunk;
        // The break after the chunk, and nothing before it: more bytes than the size said
        // mean the sizes cannot be trusted.
        if (LinkStatus read = linkStatusOf(reader.readLine(line), maxBody); !read.ok())
            return read;
        if (!line.isEmpty())
            return LinkStatus::failed(Texts::malformedChunkEnd);
    }
    // Trailer lines up to the empty line, so a kept connection starts clean for the next reply.
    HeaderList trailers;
    return readHeaders(reader, trailers, maxBody);
}

// The status line and header lines of the final reply: interim (1xx) replies before it are
// passed over. 101 is no interim reply: this client never asks to switch protocols.
LinkStatus readHead(SocketReader& reader, Reply& reply, qint64 maxBody)
{
    for (;;) {
        reply.headers.clear();
        if (LinkStatus read = linkStatusOf(reader.readLine(reply.statusLine), maxBody); !read.ok())
            return read;
        if (LinkStatus read = readHeaders(reader, reply.headers, maxBody); !read.ok())
            return read;
        const std::optional<int> code = statusCodeOf(reply.statusLine);
        if (!code || *code < 100 || *code > 199 || *code == 101)
            return {};
        if (reader.consumed() > SocketReader::kMaxHeadBytes)
            return LinkStatus::failed(Texts::headTooLarge);
    }
}

// The one length every Content-Length header names; a reply naming two different ones is
// refused, since either could cut the body short.
LinkStatus statedLength(const Reply& reply, QByteArray& length)
{
    length.clear();
    bool found = false;
    for (const auto& [name, value] : reply.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray trimmed = trimmedValue(value);
        if (found && trimmed != length)
            return LinkStatus::failed(Texts::malformedLength.arg(shownLine(length), shownLine(trimmed)));
        found = true;
        length = trimmed;
    }
    return {};
}

// The transfer codings named, in order, trimmed and in lower case.
QByteArrayList transferCodings(const Reply& reply)
{
    QByteArrayList codings;
    for (const QByteArray& coding : reply.header("Transfer-Encoding").split(',')) {
        const QByteArray name = trimmedValue(coding).toLower();
        if (!name.isEmpty())
            codings.append(name);
    }
    return codings;
}

// The status line, the header lines and the body, as the headers say it comes.
LinkStatus readReply(SocketReader& reader, Reply& reply, qint64 maxBody)
{
    if (LinkStatus read = readHead(reader, reply, maxBody); !read.ok())
        return read;
    // These replies never have a body, whatever their headers say (a 1xx here is a 101).
    if (const std::optional<int> code = statusCodeOf(reply.statusLine);
        code && ((*code >= 100 && *code <= 199) || *code == 204 || *code == 304))
        return {};

    // Coding names are compared without regard to case. Chunked framing applies when it is
    // the last coding named, and then a Content-Length beside it does not count: read by
    // that length, the chunk sizes would be stored inside the configuration.
    const QByteArrayList codings = transferCodings(reply);
    if (!codings.isEmpty() && codings.last() == "chunked")
        return readChunkedBody(reader, reply.body, maxBody);
    QByteArray lengthText;
    if (LinkStatus stated = statedLength(reply, lengthText); !stated.ok())
        return stated;
    const std::optional<int> length = parseWholeNumber(QByteArrayView(lengthText));
    if (length && *length >= 0) {
        if (*length > maxBody)
            return linkStatusOf({IoStatus::TooLarge}, maxBody);
        return linkStatusOf(reader.readExactly(*length, reply.body), maxBody);
    }
    reply.untilClose = true;
    return linkStatusOf(reader.readToClose(reply.body), maxBody);
}

// The first coding named in a header's list that is not "identity" (nor "chunked" where
// `chunkedAllowed`), or null.
QByteArray foreignCoding(const QByteArray& list, bool chunkedAllowed)
{
    for (const QByteArray& coding : list.split(',')) {
        const QByteArray name = trimmedValue(coding).toLower();
        if (!name.isEmpty() && name != "identity" && !(chunkedAllowed && name == "chunked"))
            return trimmedValue(coding);
    }
    return QByteArray();
}

// A 2xx status without Location is Ok; any other status fails with the text after the
// protocol name, a status that is no number with the number rule's text.
LinkStatus judgeStatus(const Reply& reply)
{
    const QByteArray& statusLine = reply.statusLine;
    const qsizetype firstBlank = statusLine.indexOf(' ');
    const QByteArray statusText = firstBlank < 0 ? QByteArray() : statusLine.mid(firstBlank + 1);
    QByteArray codeText;
    const std::optional<int> code = statusCodeOf(statusLine, &codeText);
    if (!code)
        return LinkStatus::failed(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(codeText)));
    if (*code < 200 || *code > 299 || !reply.header("Location").isEmpty())
        return LinkStatus::failed(QString::fromUtf8(statusText));
    return {};
}

// A body that is not the text's own bytes (compressed or otherwise coded, or only a range of
// them) fails: stored, it would replace a configuration with something else.
LinkStatus judgeBody(const Reply& reply)
{
    if (statusCodeOf(reply.statusLine) == 206)
        return LinkStatus::failed(
            Texts::partial.arg(QString::fromUtf8(reply.statusLine.mid(reply.statusLine.indexOf(' ') + 1))));
    if (const QByteArray coding = foreignCoding(reply.header("Content-Encoding"), false); !coding.isEmpty())
        return LinkStatus::failed(Texts::encoded.arg(shownLine(coding), QStringLiteral("Content-Encoding")));
    if (const QByteArray coding = foreignCoding(reply.header("Transfer-Encoding"), true); !coding.isEmpty())
        return LinkStatus::failed(Texts::encoded.arg(shownLine(coding), QStringLiteral("Transfer-Encoding")));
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

ControllerReply readControllerReply(SocketReader& reader, qint64 maxBodyBytes, bool& connectionEnds, BodyUse use)
{
    connectionEnds = true;
    Reply reply;
    LinkStatus status = readReply(reader, reply, maxBodyBytes);
    if (status.ok())
        status = judgeStatus(reply);
    if (status.ok() && use == BodyUse::Kept)
        status = judgeBody(reply);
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
