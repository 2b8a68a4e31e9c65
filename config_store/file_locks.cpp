#include "config_store/file_locks.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

LockedFile::LockedFile(const QString& path, Mode mode)
{
    const QByteArray native = QFile::encodeName(path);
    const int flags = (mode == Mode::SharedRead ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = ::open(native.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd, (mode == Mode::SharedRead ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    // A file system without flock support cannot tell us about conflicts; go on unlocked.
    if (rc < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

LockedFile::~LockedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool LockedFile::readAll(QByteArray& out)
{
    out.clear();
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0)
        out.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        out.append(chunk, qsizetype(n));
    }
}
