#pragma once

#include <QByteArray>
#include <QString>

// An open file descriptor with a non-blocking advisory lock. It stands in for opens that
// shut others out: a reader takes a shared lock (other readers may come, writers may not),
// a writer an exclusive one. An open that meets a conflicting lock fails at once.
class LockedFile final {
public:
    enum class Mode { SharedRead, ExclusiveWrite };

    LockedFile(const QString& path, Mode mode);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // errno of the failed open or lock (EWOULDBLOCK for a conflicting lock).
    int error() const { return error_; }

    // Reads the whole file from its start; false on a read error.
    bool readAll(QByteArray& out);

private:
    int fd_ = -1;
    int error_ = 0;
};
