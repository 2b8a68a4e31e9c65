#pragma once

#include "common/unique_fd.h"

#include <QtGlobal>
#include <mutex>
#include <optional>
#include <sys/types.h>

// Who is at the other end of a connection to the web port. The port listens on 127.0.0.1, but
// every user of the machine can reach that (a terminal server, a jump host, a lab PC), and the
// port reads and writes this user's files: only this user's own processes may use it.
//
// The kernel tells it: its socket diagnostics (what `ss -e` reads) over one netlink socket
// opened with this object, so that a check needs no new descriptor when the program has none
// left; else /proc/net/tcp. Any thread; the netlink socket is asked by one thread at a time.
class PeerOwners final {
public:
    PeerOwners();
    ~PeerOwners();
    Q_DISABLE_COPY_MOVE(PeerOwners)

    // The user owning the socket at the other end of the connected loopback TCP socket `fd`;
    // none when the kernel does not tell.
    std::optional<uid_t> peerUid(int fd) const;
    // True when that is the user this program runs as; not known is not the owner.
    bool isFromThisUser(int fd) const;

private:
    UniqueFd netlink_;
    mutable std::mutex mutex_;
    mutable quint32 sequence_ = 0;
};
