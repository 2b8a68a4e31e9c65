#include "controller_link/controller_client.h"

#include "common/http_headers.h"
#include "common/socket_errors.h"
#include "common/socket_reader.h"
#include "common/text_lines.h"
#include "common/whole_number.h"

#include <QList>
#include <QPair>
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A failure that ends the request: its message text, or a cancellation.
struct Failure {
    QString message;
    bool cancelled = false;
};

const QString kClosedGracefully = QStringLiteral("Connection Closed Gracefully.");

Failure readFailure(SocketReader::Status status, const SocketReader& reader, qint64 maxBody)
{
    switch (status) {
    case SocketReader::Status::Closed:
        return {kClosedGracefully};
    case SocketReader::Status::TimedOut:
        return {socketErrorFromErrno(ETIMEDOUT)};
    case SocketReader::Status::Cancelled:
        return {QString(), true};
    case SocketReader::Status::TooLarge:
        return {QStringLiteral("The controller's reply is larger than %1 MiB.").arg(maxBody / (1024 * 1024))};
    case SocketReader::Status::Failed:
    case SocketReader::Status::Ok:
        break;
    }
    return {socketErrorFromErrno(reader.error())};
}

void check(SocketReader::Status status, const SocketReader& reader, qint64 maxBody)
{
    if (status != SocketReader::Status::Ok)
        throw readFailure(status, reader, maxBody);
}

Failure lookupFailure(int gaiError)
{
    switch (gaiError) {
    case EAI_AGAIN:
        return {socketErrorMessage(11002, QStringLiteral("Non-authoritative host not found."))};
    case EAI_FAIL:
        return {socketErrorMessage(11003, QStringLiteral("This is a non-recoverable error."))};
#ifdef EAI_NODATA
    case EAI_NODATA:
        return {socketErrorMessage(11004, QStringLiteral("Valid name, no data record of requested type."))};
#endif
    default:
        return {socketErrorMessage(11001, QStringLiteral("Host not found."))};
    }
}

bool isDottedQuad(const QString& host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

struct Reply {
    QByteArray statusLine;
    HeaderList headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const { return findHeader(headers, name); }
};

void readHeaders(SocketReader& reader, Reply& reply, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        check(reader.readLine(line), reader, maxBody);
        if (line.isEmpty())
            return;
        if (reader.consumed() > SocketReader::kMaxHeadBytes)
            throw Failure{QStringLiteral("The controller's reply has more than 1 MiB of header lines.")};
        addHeaderLine(reply.headers, line, Continuation::OneBlankUnlessValueBlank);
    }
}

void readChunkedBody(SocketReader& reader, QByteArray& body, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        check(reader.readLine(line), reader, maxBody);
        const qsizetype blank = line.indexOf(' ');
        bool ok = false;
        const qint64 size = (blank < 0 ? line : line.left(blank)).toLongLong(&ok, 16);
        if (!ok || size <= 0)
            break;
        if (body.size() + size > maxBody)
            throw readFailure(SocketReader::Status::TooLarge, reader, maxBody);
        QByteArray chunk;
        check(reader.readExactly(size, chunk), reader, maxBody);
        body += chunk;
        check(reader.readLine(line), reader, maxBody); // the break after the chunk
    }
    check(reader.readLine(line), reader, maxBody); // the line after the last chunk
}

} // namespace

struct ControllerClient::Target {
    QString host;
    QString portText;
    int port = 80;
    bool portIsNumber = false;
    QByteArray requestTarget;
};

ControllerClient::ControllerClient() : ControllerClient(Limits()) {}

ControllerClient::ControllerClient(Limits limits) : limits_(limits)
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ControllerClient::~ControllerClient()
{
    closeConnection();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void ControllerClient::cancel()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void ControllerClient::closeConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    connectedHost_.clear();
    connectedPort_ = -1;
}

ControllerReply ControllerClient::fetchUrlText(const QString& url)
{
    return request(url, false, QByteArray());
}

ControllerReply ControllerClient::postUrlLines(const QString& url, const QByteArrayList& lines)
{
    QByteArray body;
    for (const QByteArray& line : lines)
        body += line + "\r\n";
    return request(url, true, body);
}

void ControllerClient::connectTo(const Target& target)
{
    in_addr address{};
    if (target.host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        address.s_addr = htonl(INADDR_LOOPBACK);
    } else if (isDottedQuad(target.host)) {
        ::inet_pton(AF_INET, target.host.toLatin1().constData(), &address);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(target.host.toUtf8().constData(), nullptr, &hints, &found);
        if (rc != 0 || !found)
            throw lookupFailure(rc);
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw Failure{socketErrorFromErrno(errno)};
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(target.port));
    peer.sin_addr = address;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        throw Failure{socketErrorFromErrno(error)};
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(p, 2, limits_.connectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready == 0)
        error = ETIMEDOUT;
    else if (p[1].revents & POLLIN) {
        ::close(fd);
        throw Failure{QString(), true};
    } else if (ready < 0)
        error = errno;
    else
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        ::close(fd);
        throw Failure{socketErrorFromErrno(error)};
    }
    fd_ = fd;
    connectedHost_ = target.host;
    connectedPort_ = target.port;
}

namespace {

void sendAll(int fd, int wakeFd, const QByteArray& bytes, int timeoutMs)
{
    int error = 0;
    switch (sendAllBytes(fd, bytes, timeoutMs, wakeFd, error)) {
    case SocketReader::Status::Ok:
        return;
    case SocketReader::Status::TimedOut:
        throw Failure{socketErrorFromErrno(ETIMEDOUT)};
    case SocketReader::Status::Cancelled:
        throw Failure{QString(), true};
    default:
        throw Failure{socketErrorFromErrno(error)};
    }
}

// Takes a URL apart: backslashes become "/", the authority gives host and port text, the
// rest gives the path up to its last "/" and the document, cut at "#".
void parseInto(ControllerClient::Target* t, QString url)
{
    url.replace(u'\\', u'/');
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const QString afterScheme = scheme < 0 ? url : url.mid(scheme + 3);
    const qsizetype slash = afterScheme.indexOf(u'/');
    const QString authority = slash < 0 ? afterScheme : afterScheme.left(slash);
    const QString rest = slash < 0 ? QString() : afterScheme.mid(slash + 1);

    const qsizetype colon = authority.indexOf(u':');
    t->host = colon < 0 ? authority : authority.left(colon);
    t->portText = colon < 0 ? QString() : authority.mid(colon + 1);
    const std::optional<int> port = parseWholeNumber(QStringView(t->portText));
    t->portIsNumber = port.has_value();
    t->port = port.value_or(80);

    const qsizetype lastSlash = rest.lastIndexOf(u'/');
    QString path = rest.left(lastSlash + 1);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    QString document = rest.mid(lastSlash + 1);
    const qsizetype hash = document.indexOf(u'#');
    if (hash >= 0)
        document.truncate(hash);
    t->requestTarget = (path + document).toUtf8();
}

} // namespace

ControllerReply ControllerClient::request(const QString& url, bool write, const QByteArray& body)
{
    // Forget a cancel that came after the previous request had ended.
    quint64 drained;
    while (::read(wakeFd_, &drained, sizeof drained) > 0) {
    }

    Target target;
    parseInto(&target, url);
    try {
        if (write)
            closeConnection();
        if (target.host.isEmpty())
            throw Failure{socketErrorMessage(11001, QStringLiteral("Host not found."))};
        if (target.port < 1 || target.port > 65535)
            throw Failure{socketErrorMessage(
                10049, QStringLiteral("Port %1 is not a port number from 1 to 65535.").arg(target.portText.trimmed()))};
        if (fd_ >= 0 && (connectedHost_.compare(target.host, Qt::CaseInsensitive) != 0 || !target.portIsNumber ||
                         connectedPort_ != target.port))
            closeConnection();
        if (fd_ < 0)
            connectTo(target);

        QByteArray head = (write ? "POST " : "GET ") + target.requestTarget + (write ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
        head += "Host: " + target.host.toUtf8() + "\r\n";
        head += "Accept: text/html, */*\r\n";
        head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (!contentType_.isEmpty())
            head += "Content-Type: " + contentType_ + "\r\n";
        if (write)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "\r\n";
        sendAll(fd_, wakeFd_, head + body, limits_.readTimeoutMs);

        // Headers may add a little to the body's limit.
        SocketReader reader(fd_, limits_.readTimeoutMs, limits_.maxBodyBytes + 1024 * 1024, wakeFd_);
        bool connectionEnds = false;
        const ControllerReply reply = readControllerReply(reader, limits_.maxBodyBytes, connectionEnds);
        if (!reply.ok || write || connectionEnds)
            closeConnection();
        return reply;
    } catch (const Failure& failure) {
        closeConnection();
        return {false, failure.cancelled, QByteArray(), failure.message};
    }
}

ControllerReply readControllerReply(SocketReader& reader, qint64 maxBodyBytes, bool& connectionEnds)
{
    connectionEnds = true;
    try {
        Reply reply;
        check(reader.readLine(reply.statusLine), reader, maxBodyBytes);
        readHeaders(reader, reply, maxBodyBytes);

        const std::optional<int> length = parseWholeNumber(QByteArrayView(reply.header("Content-Length")));
        bool untilClose = false;
        if (length && *length >= 0) {
            if (*length > maxBodyBytes)
                throw readFailure(SocketReader::Status::TooLarge, reader, maxBodyBytes);
            check(reader.readExactly(*length, reply.body), reader, maxBodyBytes);
        } else if (reply.header("Transfer-Encoding").contains("chunked")) {
            readChunkedBody(reader, reply.body, maxBodyBytes);
        } else {
            check(reader.readToClose(reply.body), reader, maxBodyBytes);
            untilClose = true; // the controller has closed the connection
        }

        const QByteArray& statusLine = reply.statusLine;
        const qsizetype firstBlank = statusLine.indexOf(' ');
        const QByteArray statusText = firstBlank < 0 ? QByteArray() : statusLine.mid(firstBlank + 1);
        const qsizetype secondBlank = statusText.indexOf(' ');
        const QByteArray codeText = secondBlank < 0 ? statusText : statusText.left(secondBlank);
        const std::optional<int> code = parseWholeNumber(QByteArrayView(codeText));
        if (!code)
            throw Failure{QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(codeText))};
        if (*code < 200 || *code > 299 || !reply.header("Location").isEmpty())
            throw Failure{QString::fromUtf8(statusText)};

        const bool http10 = statusLine.mid(5, 3) == "1.0";
        connectionEnds = untilClose || http10 ||
                         reply.header("Connection").trimmed().compare("close", Qt::CaseInsensitive) == 0;
        return {true, false, reply.body, QString()};
    } catch (const Failure& failure) {
        return {false, failure.cancelled, QByteArray(), failure.message};
    }
}

QByteArrayList splitIdentityReply(QByteArrayView reply)
{
    QByteArray text = reply.toByteArray();
    text.replace(';', "\r\n");
    QByteArrayList fields;
    forEachLine(text, [&fields](QByteArrayView line) { fields.append(line.toByteArray()); });
    return fields;
}
