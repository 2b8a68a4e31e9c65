#include "controller_link/controller_client.h"

#include "common/http_headers.h"
#include "common/socket_errors.h"
#include "common/socket_io.h"
#include "common/text_lines.h"
#include "common/whole_number.h"

#include <QList>
#include <QPair>
#include <algorithm>
#include <limits>
#include <optional>
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A failure that ends the request: its message text, or a cancellation.
struct Failure {
    QString message;
    bool cancelled = false;
};

const QString kClosedGracefully = QStringLiteral("Connection Closed Gracefully.");

Failure readFailure(IoResult result, qint64 maxBody)
{
    switch (result.status) {
    case IoStatus::Closed:
        return {kClosedGracefully};
    case IoStatus::TimedOut:
        return {socketErrorFromErrno(ETIMEDOUT)};
    case IoStatus::Cancelled:
        return {QString(), true};
    case IoStatus::TooLarge:
        return {QStringLiteral("The controller's reply is larger than %1 MiB.").arg(maxBody / (1024 * 1024))};
    case IoStatus::Failed:
    case IoStatus::Ok:
        break;
    }
    return {socketErrorFromErrno(result.error)};
}

void check(IoResult result, qint64 maxBody)
{
    if (!result.ok())
        throw readFailure(result, maxBody);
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

// Four decimal numbers from 0 to 255 joined by "."; leading zeros change nothing
// ("192.168.001.050" is 192.168.1.50), as the person who types them means.
std::optional<quint32> dottedQuadAddress(const QString& host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty())
            return std::nullopt;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
            if (value > 255)
                return std::nullopt;
        }
        address = (address << 8) | quint32(value);
    }
    return address;
}

ControllerClient::LookupResult lookUpHost(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (rc != 0)
        return {rc, 0};
    ControllerClient::LookupResult result{EAI_NONAME, 0};
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
            result = {0, ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr)};
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

void throwIfCancelled(const CancelSignal* cancel)
{
    if (cancel && cancel->isCancelled())
        throw Failure{QString(), true};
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
        check(reader.readLine(line), maxBody);
        if (line.isEmpty())
            return;
        if (reader.consumed() > SocketReader::kMaxHeadBytes)
            throw Failure{QStringLiteral("The controller's reply has more than 1 MiB of header lines.")};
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

void readChunkedBody(SocketReader& reader, QByteArray& body, qint64 maxBody)
{
    QByteArray line;
    for (;;) {
        check(reader.readLine(line), maxBody);
        const qint64 size = chunkSize(line);
        if (size == 0)
            break;
        if (size > maxBody - body.size())
            throw readFailure({IoStatus::TooLarge}, maxBody);
        QByteArray chunk;
        check(reader.readExactly(size, chunk), maxBody);
        body += chunk;
        check(reader.readLine(line), maxBody); // the break after the chunk
    }
    check(reader.readLine(line), maxBody); // the line after the last chunk
}

} // namespace

struct ControllerClient::Target {
    QString host;
    QString portText;
    int port = 80;
    bool portIsNumber = false;
    QByteArray requestTarget;
};

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void CancelSignal::cancel()
{
    cancelled_.store(true);
    // Never read back, so the descriptor stays readable and every later wait ends at once.
    const quint64 one = 1;
    if (fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

ControllerClient::ControllerClient() : ControllerClient(Limits()) {}

ControllerClient::ControllerClient(Limits limits) : ControllerClient(limits, lookUpHost) {}

ControllerClient::ControllerClient(Limits limits, HostLookup lookup) : limits_(limits), lookup_(std::move(lookup)) {}

ControllerClient::~ControllerClient()
{
    closeConnection();
}

void ControllerClient::setContentType(const QByteArray& type)
{
    const std::lock_guard lock(mutex_);
    contentType_ = type;
}

bool ControllerClient::hasOpenConnection() const
{
    const std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void ControllerClient::closeConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    connectedHost_.clear();
    connectedPort_ = -1;
}

ControllerReply ControllerClient::fetchUrlText(const QString& url, const CancelSignal* cancel)
{
    return request(url, false, QByteArray(), cancel);
}

ControllerReply ControllerClient::postUrlLines(const QString& url, const QByteArrayList& lines,
                                              const CancelSignal* cancel)
{
    QByteArray body;
    for (const QByteArray& line : lines)
        body += line + "\r\n";
    return request(url, true, body, cancel);
}

void ControllerClient::connectTo(const Target& target, const CancelSignal* cancel)
{
    quint32 address = 0;
    if (target.host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        address = INADDR_LOOPBACK;
    } else if (const std::optional<quint32> typed = dottedQuadAddress(target.host)) {
        address = *typed;
    } else {
        // A NUL would cut the name short; an address in another form ("10.1", octal, hex)
        // would be read by the resolver as an address nobody typed; digits and dots alone
        // are no name, only a mistyped address.
        const QByteArray name = target.host.toUtf8();
        const bool digitsAndDots =
            std::all_of(name.cbegin(), name.cend(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        in_addr numeric{};
        if (name.contains('\0') || digitsAndDots || ::inet_aton(name.constData(), &numeric) != 0)
            throw lookupFailure(EAI_NONAME);
        const LookupResult found = lookup_(name);
        if (found.error != 0)
            throw lookupFailure(found.error);
        address = found.address;
    }
    // The lookup cannot be interrupted: a cancel that came meanwhile stops the request here.
    throwIfCancelled(cancel);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw Failure{socketErrorFromErrno(errno)};
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(target.port));
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        throw Failure{socketErrorFromErrno(error)};
    }
    const int cancelFd = cancel ? cancel->fd() : -1;
    pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(p, cancelFd >= 0 ? 2 : 1, limits_.connectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (cancel && cancel->isCancelled()) {
        ::close(fd);
        throw Failure{QString(), true};
    }
    if (ready == 0)
        error = ETIMEDOUT;
    else if (ready < 0)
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

// Sends the head, then the body. The cancel signal is looked at before every send, so a
// cancelled request sends nothing more than it had sent when the cancel came.
void sendRequest(int fd, const QByteArray& head, const QByteArray& body, int timeoutMs, const CancelSignal* cancel)
{
    const QByteArrayView pieces[2] = {head, body};
    const IoResult sent = sendAllPieces(fd, pieces, 2, timeoutMs, cancel ? cancel->fd() : -1);
    switch (sent.status) {
    case IoStatus::Ok:
        return;
    case IoStatus::Cancelled:
        throw Failure{QString(), true};
    case IoStatus::TimedOut:
        throw Failure{socketErrorFromErrno(ETIMEDOUT)};
    default:
        throw Failure{socketErrorFromErrno(sent.error)};
    }
}

// A kept connection is of no more use when the controller has closed or reset it, or has
// sent bytes that no request asked for; poll() tells without waiting.
bool keptConnectionEnded(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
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

ControllerReply ControllerClient::request(const QString& url, bool write, const QByteArray& body,
                                          const CancelSignal* cancel)
{
    const std::lock_guard lock(mutex_);
    Target target;
    parseInto(&target, url);
    try {
        throwIfCancelled(cancel);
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
        if (fd_ >= 0 && keptConnectionEnded(fd_))
            closeConnection();
        if (fd_ < 0)
            connectTo(target, cancel);

        QByteArray head = (write ? "POST " : "GET ") + target.requestTarget + (write ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
        head += "Host: " + target.host.toUtf8() + "\r\n";
        head += "Accept: text/html, */*\r\n";
        head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (!contentType_.isEmpty())
            head += "Content-Type: " + contentType_ + "\r\n";
        if (write)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "\r\n";
        sendRequest(fd_, head, body, limits_.readTimeoutMs, cancel);

        // Headers may add a little to the body's limit.
        SocketReader reader(fd_, limits_.readTimeoutMs, limits_.maxBodyBytes + 1024 * 1024,
                            cancel ? cancel->fd() : -1);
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
        check(reader.readLine(reply.statusLine), maxBodyBytes);
        readHeaders(reader, reply, maxBodyBytes);

        const std::optional<int> length = parseWholeNumber(QByteArrayView(reply.header("Content-Length")));
        bool untilClose = false;
        if (length && *length >= 0) {
            if (*length > maxBodyBytes)
                throw readFailure({IoStatus::TooLarge}, maxBodyBytes);
            check(reader.readExactly(*length, reply.body), maxBodyBytes);
        } else if (reply.header("Transfer-Encoding").contains("chunked")) {
            readChunkedBody(reader, reply.body, maxBodyBytes);
        } else {
            check(reader.readToClose(reply.body), maxBodyBytes);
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
