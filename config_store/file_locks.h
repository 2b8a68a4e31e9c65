#pragma once

#include "common/result.h"
#include "common/unique_fd.h"

#include <QByteArray>
#include <QString>
#include <sys/stat.h>
#include <sys/types.h>

// An open file descriptor, for writing with a non-blocking advisory lock. The exclusive lock
// stands in for an open that shuts other writers out: an open that meets it fails at once.
// A reader takes no lock: every writer of this program replaces a file by renaming a new one
// into its place, so an open file keeps its bytes and a reader never has to shut writers out.
class LockedFile final {
public:
    enum class Mode { Read, ExclusiveWrite };

    LockedFile(const QString& path, Mode mode);
    // The path as the file system spells it (a file name need not be UTF-8).
    LockedFile(const QByteArray& nativePath, Mode mode);
    // A file opened elsewhere for reading (nothing held: `error` says why).
    LockedFile(UniqueFd fd, int error);
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool isOpen() const { return fd_.isValid(); }
    int fd() const { return fd_.get(); }
    // errno of the failed open, lock or read (EWOULDBLOCK for a conflicting lock).
    int error() const { return error_; }

    // A plain file (not a directory, FIFO or device), as seen when it was opened.
    bool isRegularFile() const { return regular_; }
    // Permission bits and group of the open file.
    mode_t permissions() const { return permissions_; }
    gid_t group() const { return group_; }

    // Size in bytes as seen when it was opened.
    qint64 size() const { return size_; }
    // True when `st` describes this very file (device and inode).
    bool isSameFile(const struct stat& st) const { return st.st_dev == device_ && st.st_ino == inode_; }

    // The whole file from its start, or the read error's text. `spare` bytes of room are kept
    // after the content, so a caller can append that much without a new buffer.
    Result<QByteArray> readAll(qsizetype spare = 0);

    // Lets others lock the file again; the file stays open.
    void unlock();

private:
    void takeStatus();

    UniqueFd fd_;
    int error_ = 0;
    bool regular_ = false;
    qint64 size_ = 0;
    mode_t permissions_ = 0;
    gid_t group_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
