#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <optional>

// What a read or send came to; `error` is the errno of a Failed one.
enum class IoStatus { Ok, Closed, TimedOut, Failed, Cancelled, TooLarge };
struct IoResult {
    IoStatus status = IoStatus::Ok;
    int error = 0;
    bool ok() const { return status == IoStatus::Ok; }
};

// Buffered reads from a connected socket for one request or reply. Every wait for data is
// bounded by the idle time and can be cut short by a wake-up descriptor; every byte
// received counts against a limit.
class SocketReader final {
public:
    // Room for a status or request line and its header lines; more is refused as too large,
    // so a peer cannot fill memory with millions of tiny header lines.
    static constexpr qint64 kMaxHeadBytes = qint64{1024} * 1024;

    // wakeFd: a descriptor that becomes readable when the read must stop at once, or -1.
    SocketReader(int fd, int idleTimeoutMs, qint64 maxBytes, int wakeFd = -1)
        : fd_(fd), wakeFd_(wakeFd), idleTimeoutMs_(idleTimeoutMs), maxBytes_(maxBytes)
    {
    }

    // Up to the next LF; a CR just before it is dropped.
    IoResult readLine(QByteArray& line);
    // `count` bytes. The result grows as the bytes arrive, never ahead of them on the peer's
    // word, and keeps what arrived when the read fails.
    IoResult readExactly(qint64 count, QByteArray& out);
    // Everything until the peer closes (Ok then).
    IoResult readToClose(QByteArray& out);
    // The next bytes as they come, at most `atMost` (> 0): a view into this reader's buffer,
    // valid until its next read. Closed when the peer has closed and nothing is left.
    IoResult readSome(qint64 atMost, QByteArrayView& piece);

    // Bytes taken so far (received and read), and received in all.
    qint64 consumed() const { return received_ - (buffer_.size() - pos_); }
    qint64 received() const { return received_; }

    // From now on no wait goes past `deadline` either: a read that meets it ends TimedOut, and
    // pastDeadline() then says so. The idle time still bounds each wait.
    void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    void clearDeadline() { deadline_.reset(); }
    bool pastDeadline() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }
    qint64 maxBytes() const { return maxBytes_; }

private:
    IoResult fill();
    // Waits for data unless some is there already, and receives at most `room` bytes.
    IoResult receive(char* into, qsizetype room, qsizetype& got);

    int fd_;
    int wakeFd_;
    int idleTimeoutMs_;
    qint64 maxBytes_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    qint64 received_ = 0;
};

// Sends all of `bytes`, waiting for room at most `timeoutMs` at a time; a readable
// `wakeFd` (or -1 for none) cuts the wait short and is looked at before every send, so
// nothing more goes out once it is readable. Ok, TimedOut, Cancelled or Failed.
IoResult sendAllBytes(int fd, const QByteArray& bytes, int timeoutMs, int wakeFd);
// The same for several pieces sent as one stream, without joining them first.
IoResult sendAllPieces(int fd, const QByteArrayView* pieces, int count, int timeoutMs, int wakeFd);
// Sends `length` bytes of the open file `file` from its start, straight from the page cache
// (sendfile), waiting for room at most `timeoutMs` at a time. The socket must be non-blocking,
// and SIGPIPE blocked in the calling thread (sendfile cannot be told not to raise it). A file
// that ends before `length` is Failed with EIO.
IoResult sendFileBytes(int fd, int file, qint64 length, int timeoutMs);
