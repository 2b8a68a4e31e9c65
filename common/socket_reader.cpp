/*
 * Reads lines, counted blocks or a whole stream from a socket through one buffer, and sends byte
 * arrays. Each read method first uses the unread bytes from pos_ on, then calls fill() for more,
 * so what one read leaves over serves the next. Only fill() receives and counts bytes against
 * maxBytes_; a status other than Ok from it ends the read.
 */
#include "common/socket_reader.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {
constexpr qsizetype kChunk = 64 * 1024;
}

SocketReader::Status SocketReader::fill()
{
    if (pos_ > 0 && pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(p, wakeFd_ >= 0 ? 2 : 1, idleTimeoutMs_);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        error_ = errno;
        return Status::Failed;
    }
    if (ready == 0)
        return Status::TimedOut;
    // Tested before the socket is read, so a wake-up wins even when data is ready too.
    if (wakeFd_ >= 0 && (p[1].revents & POLLIN))
        return Status::Cancelled;

    const qsizetype old = buffer_.size();
    // Grown by a full chunk, then cut to what came: with 100 bytes held, a recv of 20 leaves 120,
    // and a close or failure leaves 100.
    buffer_.resize(old + kChunk);
    ssize_t n;
    do {
        n = ::recv(fd_, buffer_.data() + old, kChunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + std::max<ssize_t>(n, 0));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Status::Ok; // woken without data; the caller looks again
        error_ = errno;
        return Status::Failed;
    }
    if (n == 0)
        return Status::Closed;
    // The bytes that cross the limit are already in buffer_ by now; a total of exactly maxBytes_
    // still passes.
    received_ += n;
    if (received_ > maxBytes_)
        return Status::TooLarge;
    return Status::Ok;
}

SocketReader::Status SocketReader::readLine(QByteArray& line)
{
    qsizetype searchFrom = pos_;
    for (;;) {
        const qsizetype lf = buffer_.indexOf('\n', searchFrom);
        if (lf >= 0) {
            qsizetype end = lf;
            // When the LF stands at pos_ the line is empty, and the byte before it belongs to what
            // was read earlier.
            if (end > pos_ && buffer_[end - 1] == '\r')
                --end;
            line = buffer_.sliced(pos_, end - pos_);
            pos_ = lf + 1;
            return Status::Ok;
        }
        // Keep the unread part at the front so the buffer does not grow with every line.
        searchFrom = buffer_.size() - pos_;
        // With pos_ 10 and size 12, searchFrom is now 2: the two bytes kept hold no LF, so the
        // next search starts at the new ones.
        buffer_.remove(0, pos_);
        pos_ = 0;
        if (const Status s = fill(); s != Status::Ok)
            return s;
    }
}

SocketReader::Status SocketReader::readExactly(qint64 count, QByteArray& out)
{
    out.clear();
    // A stated count above maxBytes_ reserves only maxBytes_.
    out.reserve(qsizetype(std::min<qint64>(count, maxBytes_)));
    for (;;) {
        const qsizetype take = qsizetype(std::min<qint64>(count - out.size(), buffer_.size() - pos_));
        out.append(buffer_.constData() + pos_, take);
        pos_ += take;
        if (out.size() == count)
            return Status::Ok;
        if (const Status s = fill(); s != Status::Ok)
            return s;
    }
}

SocketReader::Status SocketReader::readToClose(QByteArray& out)
{
    out = buffer_.mid(pos_);
    pos_ = buffer_.size();
    for (;;) {
        const Status s = fill();
        if (s == Status::Closed)
            return Status::Ok;
        if (s != Status::Ok)
            return s;
        out.append(buffer_.constData() + pos_, buffer_.size() - pos_);
        pos_ = buffer_.size();
    }
}

// Loops because send() may take only part of the bytes. timeoutMs bounds each wait for room, not
// the whole send, and error is set only with Failed.
SocketReader::Status sendAllBytes(int fd, const QByteArray& bytes, int timeoutMs, int wakeFd, int& error)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
            if (ready == 0)
                return SocketReader::Status::TimedOut;
            if (ready > 0 && wakeFd >= 0 && (p[1].revents & POLLIN))
                return SocketReader::Status::Cancelled;
            continue;
        }
        error = errno;
        return SocketReader::Status::Failed;
    }
    return SocketReader::Status::Ok;
}
