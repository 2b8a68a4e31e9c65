#include "common/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {
constexpr qsizetype kChunk = qsizetype{64} * 1024;
}

IoResult SocketReader::receive(char* into, qsizetype room, qsizetype& got)
{
    got = 0;
    // Data that is already there is taken without a poll first, unless a wake-up descriptor
    // must be looked at before every read.
    bool pollFirst = wakeFd_ >= 0;
    for (;;) {
        if (pollFirst) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int ready;
            do {
                int wait = idleTimeoutMs_;
                if (deadline_) {
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
                    wait = int(std::clamp<qint64>(left.count(), 0, wait < 0 ? INT_MAX : wait));
                }
                ready = ::poll(p, wakeFd_ >= 0 ? 2 : 1, wait);
            } while (ready < 0 && errno == EINTR);
            if (ready < 0) {
                return {IoStatus::Failed, errno};
            }
            if (ready == 0)
                return {IoStatus::TimedOut};
            if (wakeFd_ >= 0 && (p[1].revents & POLLIN))
                return {IoStatus::Cancelled};
        }
        pollFirst = true;
        ssize_t n;
        do {
            n = ::recv(fd_, into, size_t(room), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue; // nothing yet: wait for it
        if (n < 0) {
            return {IoStatus::Failed, errno};
        }
        if (n == 0)
            return {IoStatus::Closed};
        got = n;
        received_ += n;
        return {received_ > maxBytes_ ? IoStatus::TooLarge : IoStatus::Ok};
    }
}

IoResult SocketReader::fill()
{
    // Everything read: the buffer starts again, keeping its room.
    if (pos_ > 0 && pos_ == buffer_.size()) {
        buffer_.truncate(0);
        pos_ = 0;
    }
    const qsizetype old = buffer_.size();
    buffer_.resize(old + kChunk);
    qsizetype got = 0;
    const IoResult result = receive(buffer_.data() + old, kChunk, got);
    buffer_.resize(old + got);
    return result;
}

IoResult SocketReader::readLine(QByteArray& line)
{
    qsizetype searchFrom = pos_;
    for (;;) {
        const qsizetype lf = buffer_.indexOf('\n', searchFrom);
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > pos_ && buffer_[end - 1] == '\r')
                --end;
            line = buffer_.sliced(pos_, end - pos_);
            pos_ = lf + 1;
            return {};
        }
        // Keep the unread part at the front so the buffer does not grow with every line.
        searchFrom = buffer_.size() - pos_;
        buffer_.remove(0, pos_);
        pos_ = 0;
        if (const IoResult r = fill(); !r.ok())
            return r;
    }
}

IoResult SocketReader::readExactly(qint64 count, QByteArray& out)
{
    out.clear();
    const qsizetype buffered = qsizetype(std::min<qint64>(count, buffer_.size() - pos_));
    out.append(buffer_.constData() + pos_, buffered);
    pos_ += buffered;
    // The rest is received straight into the result, not copied through the buffer. Room is
    // added only once the room there is has been filled, one chunk at first, then as much as has
    // come: a stated count takes memory as its bytes arrive, never on the peer's word.
    while (out.size() < count) {
        const qsizetype old = out.size();
        if (out.capacity() - old < kChunk)
            out.reserve(old + std::max(kChunk, old));
        const qsizetype room = qsizetype(std::min<qint64>(count - old, out.capacity() - old));
        out.resize(old + room);
        qsizetype got = 0;
        const IoResult result = receive(out.data() + old, room, got);
        out.resize(old + got);
        if (!result.ok())
            return result;
    }
    return {};
}

IoResult SocketReader::readToClose(QByteArray& out)
{
    out = buffer_.mid(pos_);
    pos_ = buffer_.size();
    for (;;) {
        const IoResult r = fill();
        if (r.status == IoStatus::Closed)
            return {};
        if (!r.ok())
            return r;
        out.append(buffer_.constData() + pos_, buffer_.size() - pos_);
        pos_ = buffer_.size();
    }
}

IoResult SocketReader::readSome(qint64 atMost, QByteArrayView& piece)
{
    if (pos_ == buffer_.size()) {
        if (const IoResult r = fill(); !r.ok()) {
            piece = QByteArrayView();
            return r;
        }
    }
    const qsizetype n = qsizetype(std::min<qint64>(atMost, buffer_.size() - pos_));
    piece = QByteArrayView(buffer_.constData() + pos_, n);
    pos_ += n;
    return {};
}

IoResult sendAllBytes(int fd, const QByteArray& bytes, int timeoutMs, int wakeFd)
{
    const QByteArrayView piece(bytes);
    return sendAllPieces(fd, &piece, 1, timeoutMs, wakeFd);
}

IoResult sendAllPieces(int fd, const QByteArrayView* pieces, int count, int timeoutMs, int wakeFd)
{
    constexpr int kMaxPieces = 8;
    iovec parts[kMaxPieces];
    int first = 0;      // the first piece not sent whole
    qsizetype skip = 0; // bytes of it already sent
    while (first < count) {
        int used = 0;
        for (int i = first; i < count && used < kMaxPieces; ++i, ++used) {
            const qsizetype offset = i == first ? skip : 0;
            parts[used].iov_base = const_cast<char*>(pieces[i].data() + offset);
            parts[used].iov_len = size_t(pieces[i].size() - offset);
        }
        // A wake-up that has come is honoured before anything more is sent: a cancelled
        // request sends nothing beyond what had gone out when the cancel came.
        if (wakeFd >= 0) {
            pollfd wake{wakeFd, POLLIN, 0};
            if (::poll(&wake, 1, 0) > 0 && (wake.revents & POLLIN))
                return {IoStatus::Cancelled};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(used);
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            qsizetype sent = n;
            while (first < count && sent >= pieces[first].size() - skip) {
                sent -= pieces[first].size() - skip;
                skip = 0;
                ++first;
            }
            skip += sent;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
            if (ready == 0)
                return {IoStatus::TimedOut};
            if (ready > 0 && wakeFd >= 0 && (p[1].revents & POLLIN))
                return {IoStatus::Cancelled};
            continue;
        }
        return {IoStatus::Failed, errno};
    }
    return {};
}

IoResult sendFileBytes(int fd, int file, qint64 length, int timeoutMs)
{
    off_t offset = 0;
    while (offset < length) {
        const ssize_t n = ::sendfile(fd, file, &offset, size_t(std::min<qint64>(length - offset, 1 << 30)));
        if (n > 0)
            continue;
        if (n == 0) {
            return {IoStatus::Failed, EIO}; // the file is shorter than it was when measured
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready == 0)
                return {IoStatus::TimedOut};
            continue;
        }
        return {IoStatus::Failed, errno};
    }
    return {};
}
