#include "web_configurator/peer_owner.h"

#include "common/unique_fd.h"

#include <QByteArray>
#include <QFile>
#include <arpa/inet.h>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's socket diagnostics: the one socket with exactly these ends, asked by a netlink
// request as `ss -e` asks it. `peer` and `local` are this connection's ends; the socket asked
// for is the peer's, whose source is `peer` and whose destination is `local`.
std::optional<uid_t> uidFromSocketDiagnostics(int netlink, quint32 sequence, const sockaddr_in& peer,
                                              const sockaddr_in& local)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
    std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(sizeof message))
        return std::nullopt;

    // The answer to this request (an earlier one given up on may still be queued before it).
    for (;;) {
        alignas(nlmsghdr) char answer[8192];
        ssize_t n = 0;
        do {
            n = ::recv(netlink, answer, sizeof answer, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return std::nullopt;
        for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, unsigned(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != sequence)
                continue;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt; // NLMSG_ERROR: no such socket, or no diagnostics here
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (found->id.idiag_sport == peer.sin_port && found->id.idiag_dport == local.sin_port)
                return uid_t(found->idiag_uid);
            return std::nullopt;
        }
    }
}

// The same from /proc/net/tcp, where a kernel has no socket diagnostics: the line whose local
// end is `peer` and remote end `local`, and its uid column.
std::optional<uid_t> uidFromProcNetTcp(const sockaddr_in& peer, const sockaddr_in& local)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Addresses as the kernel prints them: the 32-bit value in host order, then the port.
    const auto end = [](const sockaddr_in& a) {
        return QByteArray::number(a.sin_addr.s_addr, 16).rightJustified(8, '0').toUpper() + ':' +
               QByteArray::number(ntohs(a.sin_port), 16).rightJustified(4, '0').toUpper();
    };
    const QByteArray localEnd = end(peer);
    const QByteArray remoteEnd = end(local);
    table.readLine(); // the column names
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() > 7 && fields[1] == localEnd && fields[2] == remoteEnd) {
            bool ok = false;
            const uint uid = fields[7].toUInt(&ok);
            return ok ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

PeerOwners::PeerOwners() : netlink_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
{
    // A reply that never comes must not hold the workers: the kernel answers at once or not at all.
    const timeval wait{1, 0};
    if (netlink_)
        ::setsockopt(netlink_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

PeerOwners::~PeerOwners() = default;

std::optional<uid_t> PeerOwners::peerUid(int fd) const
{
    sockaddr_in peer{};
    sockaddr_in local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || peer.sin_family != AF_INET ||
        local.sin_family != AF_INET)
        return std::nullopt;
    if (netlink_) {
        const std::lock_guard lock(mutex_);
        if (const std::optional<uid_t> uid = uidFromSocketDiagnostics(netlink_.get(), ++sequence_, peer, local))
            return uid;
    }
    return uidFromProcNetTcp(peer, local);
}

bool PeerOwners::isFromThisUser(int fd) const
{
    const std::optional<uid_t> uid = peerUid(fd);
    return uid && *uid == ::geteuid();
}
