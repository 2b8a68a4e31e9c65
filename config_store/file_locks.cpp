#include "config_store/file_locks.h"

#include "common/log_categories.h"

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
    const int flags = (mode == Mode::Read ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd = openFile(native.constData(), flags);
    if (!fd) {
        error_ = errno;
        return;
    }
    if (mode == Mode::ExclusiveWrite) {
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
            error_ = errno;
            return;
        }
        // A file system without flock support cannot tell us about conflicts; go on unlocked.
        if (rc < 0)
            qCDebug(lcStore, "A file is used without a lock: %s", qPrintable(qt_error_string(errno)));
    }
    fd_ = std::move(fd);
    takeStatus();
}

LockedFile::LockedFile(UniqueFd fd, int error) : fd_(std::move(fd)), error_(error)
{
    takeStatus();
}

void LockedFile::takeStatus()
{
    struct stat st {};
    if (!fd_)
        return;
    if (::fstat(fd_.get(), &st) != 0) {
        // Nothing known of it is nothing to go by: it is treated as unreadable.
        error_ = errno;
        fd_.reset();
        return;
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = st.st_size;
    permissions_ = st.st_mode & 07777;
    group_ = st.st_gid;
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

void LockedFile::unlock()
{
    if (fd_)
        ::flock(fd_.get(), LOCK_UN);
}

Result<QByteArray> LockedFile::readAll(qsizetype spare)
{
    const auto failed = [this]() -> Result<QByteArray> {
        error_ = errno;
        return Failure{qt_error_string(error_)};
    };
    // The size known at the open is read in place, with no copy.
    const qsizetype expected = regular_ && size_ > 0 ? qsizetype(size_) : 0;
    QByteArray out;
    out.reserve(expected + spare);
    out.resize(expected);
    qsizetype filled = 0;
    while (filled < expected) {
        const ssize_t n = ::read(fd_.get(), out.data() + filled, size_t(expected - filled));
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
        const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
        if (n == 0)
            return out;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed();
        out.append(chunk, qsizetype(n));
    }
}
