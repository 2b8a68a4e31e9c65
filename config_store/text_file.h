#pragma once

#include "config_store/file_locks.h"

#include <QByteArray>
#include <functional>

// A text file (a configuration, a backup or the page file) opened to be read by the text rule of
// CrLfLines and sent. Its bytes are read once to measure its text; a small text is kept from
// that reading. A larger one is read again while it is sent: from the file as it lies when its
// bytes already are the text, else converted piece by piece. No lock is taken: this program
// replaces a file by renaming a new one into its place and never writes into an old one, so the
// open file keeps the bytes that were measured, and a read never fails because a save is under
// way. Any thread; one user at a time.
class TextFile final {
public:
    enum class Status {
        Read,       // the text is measured (or held)
        Missing,    // no ordinary file at the path
        Unreadable, // a file is there but could not be opened (no access, no descriptor left) or read
    };

    // A text of at most this many bytes is kept in memory from the first reading.
    static constexpr qint64 kHeldBytes = qint64{256} * 1024;

    explicit TextFile(const QByteArray& nativePath);
    // A file already opened for reading; `error` is the errno of an open that failed (ENOENT or
    // ELOOP: nothing to read there).
    TextFile(UniqueFd fd, int error);
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    Status status() const { return status_; }
    // errno of the open or read that made the file Unreadable; 0 otherwise.
    int errorCode() const { return error_; }
    // Bytes of the text.
    qint64 size() const { return size_; }

    // A small text is held whole; a larger one is read again as it is sent.
    bool isHeld() const { return isHeld_; }
    const QByteArray& heldText() const { return held_; }

    // The file's first storedBytes() bytes are the text, followed by "\r\n" when
    // addsLastBreak(): they may be sent from the file as they lie.
    bool isAsStored() const { return asStored_; }
    qint64 storedBytes() const { return storedBytes_; }
    bool addsLastBreak() const { return addsLastBreak_; }
    int fd() const { return file_.fd(); }

    // Reads the file again and calls `out` with the text in order, a piece at a time (each
    // valid during the call); stops when `out` returns false. False on a read error or a file
    // that no longer gives the measured text.
    bool readText(const std::function<bool(QByteArrayView)>& out) const;

private:
    // Measures the text of the opened file; `path`, when given, is looked at again only when
    // the open failed.
    void measure(const QByteArray* path);

    LockedFile file_;
    Status status_ = Status::Missing;
    int error_ = 0;
    qint64 size_ = 0;
    bool isHeld_ = false;
    QByteArray held_;
    bool asStored_ = false;
    qint64 storedBytes_ = 0;
    bool addsLastBreak_ = false;
};

// Bytes as read from a file turned into their text: cut at the first NUL, every line break
// (CR, LF or CR LF) made CR LF, and a CR LF after the last line. Bytes that already are their
// text, but perhaps for the last CR LF, stay in their own buffer.
QByteArray configTextFromBytes(QByteArray bytes);
