/*
 * Gives the fuzz targets a socket already filled with their input and a check that stops the
 * process when it fails.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

// A connected pair of sockets holding `data` on the reading side, with the writing side
// closed: what a peer sends and then stops.
inline int socketHolding(const uint8_t* data, size_t size)
{
    // The caller owns the returned descriptor and must close it.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // Nothing reads while the input is being written, so larger buffers are requested to hold more
    // before send would block.
    const int big = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
        // After a failed send the reader simply gets the part already written.
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::close(fds[0]);
    return fds[1];
}

// Unlike assert, this stays active when NDEBUG is defined.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            __builtin_trap();                                                                                          \
        }                                                                                                              \
    } while (0)
