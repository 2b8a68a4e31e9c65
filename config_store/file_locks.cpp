#include "config_store/file_locks.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

LockedFile::LockedFile(const QString& path, Mode mode) : LockedFile(QFile::encodeName(path), mode) {}

LockedFile::LockedFile(const QByteArray& native, Mode mode)
{
    // No open ever waits: a FIFO or device in place of a file opens (or fails) at once and is
    // then seen not to be a plain file.
    const int flags = (mode == Mode::SharedRead ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = ::open(native.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        regular_ = S_ISREG(st.st_mode);
        size_ = st.st_size;
        permissions_ = st.st_mode & 07777;
        group_ = st.st_gid;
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

void LockedFile::unlock()
{
    if (fd_ >= 0)
        ::flock(fd_, LOCK_UN);
}

bool LockedFile::readAll(QByteArray& out, qsizetype spare)
{
    const auto failed = [this, &out] {
        error_ = errno;
        out.clear();
        return false;
    };
    // The size known at the open is read in place, with no copy.
    const qsizetype expected = regular_ && size_ > 0 ? qsizetype(size_) : 0;
    out.clear();
    out.reserve(expected + spare);
    out.resize(expected);
    qsizetype filled = 0;
    while (filled < expected) {
        const ssize_t n = ::read(fd_, out.data() + filled, size_t(expected - filled));
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed();
        filled += n;
    }
    out.truncate(filled);
    // Then whatever follows, to the end: a file that grew, or one whose size was not known.
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed();
        out.append(chunk, qsizetype(n));
    }
}
