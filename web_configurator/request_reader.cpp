#include "web_configurator/request_reader.h"

#include "common/whole_number.h"

namespace {

bool isBlankOrControlOnly(const QByteArray& line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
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

    for (;;) {
        if (const auto s = reader.readLine(line); s != SocketReader::Status::Ok)
            return outcome(s);
        if (isBlankOrControlOnly(line))
            break;
        if (reader.consumed() > SocketReader::kMaxHeadBytes)
            return ReadOutcome::TooLarge;
        addHeaderLine(request.headers, line, Continuation::OneBlank);
    }

    const std::optional<int> length = parseWholeNumber(QByteArrayView(request.header("Content-Length")));
    if (length && *length >= 0) {
        if (reader.consumed() + *length > reader.maxBytes())
            return ReadOutcome::TooLarge;
        if (beforeBody && *length > 0)
            beforeBody(request);
        if (const auto s = reader.readExactly(*length, request.body); s != SocketReader::Status::Ok)
            return outcome(s);
    } else if (request.method == "POST") {
        if (const auto s = reader.readToClose(request.body); s != SocketReader::Status::Ok)
            return outcome(s);
    }

    const QByteArray authorization = request.header("Authorization");
    if (!authorization.isNull()) {
        const QByteArray scheme = authorization.left(authorization.indexOf(' ') < 0 ? authorization.size()
                                                                                    : authorization.indexOf(' '));
        if (scheme.compare("Basic", Qt::CaseInsensitive) != 0)
            return ReadOutcome::Silent;
    }
    return ReadOutcome::Request;
}
