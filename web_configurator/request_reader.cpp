#include "web_configurator/request_reader.h"

#include "common/whole_number.h"

#include <algorithm>

namespace {

bool isBlankOrControlOnly(const QByteArray& line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Only the Basic scheme, or none, is served; any other asks for more than this server does.
bool hasAcceptedAuthorization(const HttpRequest& request)
{
    const QByteArray authorization = request.header("Authorization");
    if (authorization.isNull())
        return true;
    const qsizetype blank = authorization.indexOf(' ');
    return authorization.left(blank < 0 ? authorization.size() : blank).compare("Basic", Qt::CaseInsensitive) == 0;
}

// The body grows as its bytes arrive, never ahead of them, so a stated length that is never
// sent costs nothing. What arrived is kept also when the read fails.
SocketReader::Status readBody(SocketReader& reader, qint64 length, QByteArray& body)
{
    constexpr qint64 kPiece = 64 * 1024;
    body.clear();
    QByteArray piece;
    while (body.size() < length) {
        const auto status = reader.readExactly(std::min(kPiece, length - body.size()), piece);
        // Room doubles, up to the stated length, so the copies stay few and nothing is left over.
        if (body.capacity() - body.size() < piece.size()) {
            const qint64 room = std::max<qint64>(body.size() + piece.size(), 2 * body.capacity());
            body.reserve(qsizetype(std::min(length, room)));
        }
        body.append(piece);
        if (status != SocketReader::Status::Ok)
            return status;
    }
    return SocketReader::Status::Ok;
}

} // namespace

ReadOutcome readRequest(SocketReader& reader, HttpRequest& request,
                        const std::function<void(const HttpRequest&)>& beforeBody)
{
    const auto outcome = [](SocketReader::Status s) {
        return s == SocketReader::Status::TooLarge ? ReadOutcome::TooLarge : ReadOutcome::Silent;
    };

    QByteArray line;
    if (const auto s = reader.readLine(line); s != SocketReader::Status::Ok)
        return outcome(s);
    const qsizetype lastBlank = line.lastIndexOf(' ');
    if (lastBlank < 0)
        return ReadOutcome::Silent;
    const QByteArray head = line.left(lastBlank);
    request.version = line.mid(lastBlank + 1);
    const qsizetype firstBlank = head.indexOf(' ');
    request.method = (firstBlank < 0 ? head : head.left(firstBlank)).toUpper();
    request.target = firstBlank < 0 ? QByteArray() : head.mid(firstBlank + 1);
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        return ReadOutcome::Silent;

    // The request line counts only toward the whole request's limit: a store sent in the query
    // may be far longer than any head.
    const qint64 headerStart = reader.consumed();
    for (;;) {
        if (const auto s = reader.readLine(line); s != SocketReader::Status::Ok)
            return outcome(s);
        if (isBlankOrControlOnly(line))
            break;
        if (reader.consumed() - headerStart > SocketReader::kMaxHeadBytes)
            return ReadOutcome::TooLarge;
        addHeaderLine(request.headers, line, Continuation::OneBlank);
    }

    const bool authorized = hasAcceptedAuthorization(request);
    const std::optional<int> length = parseWholeNumber(QByteArrayView(request.header("Content-Length")));
    if (length && *length >= 0) {
        if (reader.consumed() + *length > reader.maxBytes())
            return ReadOutcome::TooLarge;
        if (beforeBody && *length > 0 && authorized)
            beforeBody(request);
        if (const auto s = readBody(reader, *length, request.body); s != SocketReader::Status::Ok)
            return outcome(s);
    } else if (request.method == "POST") {
        if (const auto s = reader.readToClose(request.body); s != SocketReader::Status::Ok)
            return outcome(s);
    }
    return authorized ? ReadOutcome::Request : ReadOutcome::Silent;
}
