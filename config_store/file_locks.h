#pragma once

#include "common/result.h"
#include "common/unique_fd.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// An open file descriptor with a non-blocking advisory lock. It stands in for opens that
// shut others out: a reader takes a shared lock (other readers may come, writers may not),
// a writer an exclusive one. An open that meets a conflicting lock fails at once.
class LockedFile final {
public:
    enum class Mode { SharedRead, ExclusiveWrite };

    LockedFile(const QString& path, Mode mode);
    // The path as the file system spells it (a file name need not be UTF-8).
    LockedFile(const QByteArray& nativePath, Mode mode);
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool isOpen() const { return fd_.isValid(); }
    int fd() const { return fd_.get(); }
    // errno of the failed open or lock (EWOULDBLOCK for a conflicting lock).
    int error() const { return error_; }

    // A plain file (not a directory, FIFO or device), as seen when it was opened.
    bool isRegularFile() const { return regular_; }
    // Permission bits and group of the open file.
    mode_t permissions() const { return permissions_; }
    gid_t group() const { return group_; }

    // Size in bytes as seen when it was opened.
    qint64 size() const { return size_; }

    // The whole file from its start, or the read error's text. `spare` bytes of room are kept
    // after the content, so a caller can append that much without a new buffer.
    Result<QByteArray> readAll(qsizetype spare = 0);

    // Lets others lock the file again; the file stays open.
    void unlock();

private:
    UniqueFd fd_;
    int error_ = 0;
    bool regular_ = false;
    qint64 size_ = 0;
    mode_t permissions_ = 0;
    gid_t group_ = 0;
};
