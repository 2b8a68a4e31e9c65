#include "controller_link/controller_client.h"

#include "common/log_categories.h"
#include "common/socket_errors.h"
#include "common/socket_io.h"
#include "controller_link/controller_url.h"

#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

bool cancelledBy(const CancelSignal* cancel)
{
    return cancel && cancel->isCancelled();
}

int wakeFdOf(const CancelSignal* cancel)
{
    return cancel ? cancel->fd() : -1;
}

// Sends the head, then the body. The cancel signal is looked at before every send, so a
// cancelled request sends nothing more than it had sent when the cancel came.
LinkStatus sendRequest(int fd, const QByteArray& head, const QByteArray& body, int timeoutMs,
                       const CancelSignal* cancel)
{
    const QByteArrayView pieces[2] = {head, body};
    // A send is never too large, so the body limit plays no part in its failures.
    return linkStatusOf(sendAllPieces(fd, pieces, 2, timeoutMs, wakeFdOf(cancel)), 0);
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

} // namespace

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!fd_)
        qCDebug(lcController, "No eventfd for a cancel signal (errno %d): a cancel cannot cut a wait short", errno);
}

void CancelSignal::cancel()
{
    cancelled_.store(true);
    // Never read back, so the descriptor stays readable and every later wait ends at once.
    const quint64 one = 1;
    if (fd_ && ::write(fd_.get(), &one, sizeof one) != ssize_t(sizeof one))
        qCDebug(lcController, "A cancel signal's eventfd took no write (errno %d)", errno);
}

ControllerClient::ControllerClient() : ControllerClient(Limits()) {}

ControllerClient::ControllerClient(Limits limits) : ControllerClient(limits, lookUpHost) {}

ControllerClient::ControllerClient(Limits limits, HostLookup lookup) : limits_(limits), lookup_(std::move(lookup)) {}

void ControllerClient::setContentType(const QByteArray& type)
{
    const std::lock_guard lock(mutex_);
    contentType_ = type;
}

bool ControllerClient::hasOpenConnection() const
{
    const std::lock_guard lock(mutex_);
    return fd_.isValid();
}

void ControllerClient::closeConnection()
{
    fd_.reset();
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

Result<quint32> ControllerClient::addressOf(const QString& host) const
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return quint32(INADDR_LOOPBACK);
    if (const std::optional<quint32> typed = dottedQuadAddress(host))
        return *typed;
    // A NUL would cut the name short; an address in another form ("10.1", octal, hex)
    // would be read by the resolver as an address nobody typed; digits and dots alone
    // are no name, only a mistyped address.
    const QByteArray name = host.toUtf8();
    const bool digitsAndDots =
        std::all_of(name.cbegin(), name.cend(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    in_addr numeric{};
    if (name.contains('\0') || digitsAndDots || ::inet_aton(name.constData(), &numeric) != 0)
        return lookupFailure(EAI_NONAME);
    const LookupResult found = lookup_(name);
    if (found.error != 0)
        return lookupFailure(found.error);
    return found.address;
}

LinkStatus ControllerClient::connectTo(const ControllerTarget& target, const CancelSignal* cancel)
{
    const Result<quint32> address = addressOf(target.host);
    if (!address)
        return LinkStatus::failed(address.error());
    // The lookup cannot be interrupted: a cancel that came meanwhile stops the request here.
    if (cancelledBy(cancel))
        return LinkStatus::cancelled();

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return LinkStatus::failed(socketErrorFromErrno(errno));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(target.port));
    peer.sin_addr.s_addr = htonl(*address);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        return LinkStatus::failed(socketErrorFromErrno(errno));
    const int cancelFd = wakeFdOf(cancel);
    pollfd p[2] = {{fd.get(), POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(p, cancelFd >= 0 ? 2 : 1, limits_.connectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (cancelledBy(cancel))
        return LinkStatus::cancelled();
    int error = 0;
    if (ready == 0) {
        error = ETIMEDOUT;
    } else if (ready < 0) {
        error = errno;
    } else {
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            qCDebug(lcController, "The connect's outcome could not be read (errno %d); taken as made", errno);
    }
    if (error != 0)
        return LinkStatus::failed(socketErrorFromErrno(error));
    fd_ = std::move(fd);
    connectedHost_ = target.host;
    connectedPort_ = target.port;
    return {};
}

LinkStatus ControllerClient::useConnectionTo(const ControllerTarget& target, bool write, const CancelSignal* cancel)
{
    // A write never goes over a kept connection; nor does a request to another host or port,
    // or one whose URL gives no port number.
    if (fd_ && (write || connectedHost_.compare(target.host, Qt::CaseInsensitive) != 0 || !target.portIsNumber ||
                connectedPort_ != target.port))
        closeConnection();
    if (fd_ && keptConnectionEnded(fd_.get())) {
        qCDebug(lcController, "The kept connection was ended by the controller; a new one replaces it");
        closeConnection();
    }
    return fd_ ? LinkStatus() : connectTo(target, cancel);
}

ControllerReply ControllerClient::exchange(const QString& url, bool write, const QByteArray& body,
                                           const CancelSignal* cancel, bool& connectionEnds)
{
    connectionEnds = true;
    if (cancelledBy(cancel))
        return LinkStatus::cancelled().endedReply();
    const Result<ControllerTarget> target = parseControllerUrl(url);
    if (!target)
        return LinkStatus::failed(target.error()).endedReply();
    if (const LinkStatus connected = useConnectionTo(*target, write, cancel); !connected.ok())
        return connected.endedReply();

    QByteArray head = (write ? "POST " : "GET ") + target->requestTarget + (write ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    head += "Host: " + target->host.toUtf8() + "\r\n";
    head += "Accept: text/html, */*\r\n";
    head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!contentType_.isEmpty())
        head += "Content-Type: " + contentType_ + "\r\n";
    if (write)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    if (const LinkStatus sent = sendRequest(fd_.get(), head, body, limits_.readTimeoutMs, cancel); !sent.ok())
        return sent.endedReply();

    // Headers may add a little to the body's limit.
    SocketReader reader(fd_.get(), limits_.readTimeoutMs, limits_.maxBodyBytes + qint64{1024} * 1024, wakeFdOf(cancel));
    return readControllerReply(reader, limits_.maxBodyBytes, connectionEnds,
                               write ? BodyUse::Discarded : BodyUse::Kept);
}

ControllerReply ControllerClient::request(const QString& url, bool write, const QByteArray& body,
                                          const CancelSignal* cancel)
{
    const std::lock_guard lock(mutex_);
    bool connectionEnds = true;
    ControllerReply reply = exchange(url, write, body, cancel, connectionEnds);
    // Every failure and every write closes the connection, and so does a reply that ends it.
    if (reply.outcome != Outcome::Ok || write || connectionEnds)
        closeConnection();
    return reply;
}
