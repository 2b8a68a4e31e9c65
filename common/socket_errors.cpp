/*
 * Builds the text of a network failure from a ready number and text, or from an errno value. The
 * errno path looks the value up in a fixed table of Windows Sockets numbers and English texts;
 * both paths end in socketErrorMessage(), which alone sets the format.
 */
#include "common/socket_errors.h"

#include <cerrno>
#include <cstring>

namespace {

struct Mapping {
    int error;
    int number;
    const char* text;
};

// Searched from the top, and the first match wins. Two errno values may share a number: EPIPE and
// ECONNABORTED both come out as 10053.
const Mapping kMappings[] = {
    {EINTR, 10004, "Interrupted system call."},
    {EBADF, 10009, "Bad file number."},
    {EACCES, 10013, "Permission denied."},
    {EFAULT, 10014, "Bad address."},
    {EINVAL, 10022, "Invalid argument."},
    {EMFILE, 10024, "Too many open files."},
    {EWOULDBLOCK, 10035, "Operation would block."},
    {EINPROGRESS, 10036, "Operation now in progress."},
    {EALREADY, 10037, "Operation already in progress."},
    {ENOTSOCK, 10038, "Socket operation on non-socket."},
    {EMSGSIZE, 10040, "Message too long."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ENETRESET, 10052, "Net dropped connection or reset."},
    {ECONNABORTED, 10053, "Software caused connection abort."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    {ENOBUFS, 10055, "No buffer space available."},
    {EISCONN, 10056, "Socket is already connected."},
    {ENOTCONN, 10057, "Socket is not connected."},
    {ESHUTDOWN, 10058, "Cannot send or receive after socket is closed."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
    {EPIPE, 10053, "Software caused connection abort."},
};

} // namespace

QString socketErrorMessage(int number, const QString& text)
{
    // The text goes in last, so a "%1" inside it stays as it is.
    return QStringLiteral("Socket Error # %1\r\n%2").arg(number).arg(text);
}

QString socketErrorFromErrno(int error)
{
    for (const Mapping& m : kMappings)
        if (m.error == error)
            return socketErrorMessage(m.number, QString::fromLatin1(m.text));
    // An errno value outside the table keeps its own number, with the system's text for it.
    return socketErrorMessage(error, QString::fromLocal8Bit(std::strerror(error)));
}
