#include "config_store/temp_files.h"

#include "common/dir_stream.h"
#include "common/log_categories.h"
#include "config_store/config_names.h"

#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSuffixLength = 6;
const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The marker and six letters and digits.
bool isMarkedSuffix(QByteArrayView suffix)
{
    if (suffix.size() != kTempMarker.size() + kSuffixLength || !suffix.startsWith(kTempMarker))
        return false;
    for (const char c : suffix.sliced(kTempMarker.size()))
        if (!isLetterOrDigit(c))
            return false;
    return true;
}

QByteArray randomSuffix()
{
    QByteArray suffix(kTempMarker.toByteArray());
    for (int i = 0; i < kSuffixLength; ++i)
        suffix.append(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    return suffix;
}

bool writeAllTo(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

TempFile::TempFile(const QByteArray& target, mode_t mode, int dirFd) : dirFd_(dirFd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = target + randomSuffix();
        UniqueFd fd = openFileAt(dirFd_, path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (!fd) {
            if (errno == EEXIST)
                continue;
            error_ = errno;
            qCDebug(lcStore, "A temporary file could not be created: %s", qPrintable(qt_error_string(errno)));
            return;
        }
        // Locked from now on, so no clean-up takes it for a leftover; one that got in first
        // between the creation and the lock has removed it, so take another name.
        struct stat st {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
            ::unlinkat(dirFd_, path.constData(), 0);
            continue;
        }
        path_ = std::move(path);
        fd_ = std::move(fd);
        return;
    }
    error_ = EEXIST;
}

TempFile::~TempFile()
{
    // Removed before it is closed, while it is still locked against the clean-up.
    if (fd_ && !placed_ && ::unlinkat(dirFd_, path_.constData(), 0) != 0)
        qCDebug(lcStore, "A temporary file could not be removed: %s", qPrintable(qt_error_string(errno)));
}

bool TempFile::failed()
{
    error_ = errno;
    return false;
}

bool TempFile::write(QByteArrayView bytes)
{
    if (!fd_)
        return false;
    return writeAllTo(fd_.get(), bytes.data(), bytes.size()) || failed();
}

bool TempFile::finish(mode_t permissions, gid_t group)
{
    return setPermissions(permissions, group) && finish();
}

bool TempFile::setPermissions(mode_t permissions, gid_t group)
{
    if (!fd_)
        return false;
    // A group that this user is not in cannot be given; the file then keeps the user's group.
    [[maybe_unused]] const int ignored = ::fchown(fd_.get(), uid_t(-1), group);
    return ::fchmod(fd_.get(), permissions) == 0 || failed();
}

bool TempFile::finish()
{
    if (!fd_)
        return false;
    // Flushed before it takes the final name, so a crash leaves the old or the new content.
    // A flush that fails means the bytes may never reach the disk: the old file must stay.
    if (::fdatasync(fd_.get()) == 0)
        return true;
    if (errno == EINVAL || errno == ENOTSUP) {
        qCDebug(lcStore, "A temporary file cannot be flushed here: %s", qPrintable(qt_error_string(errno)));
        return true;
    }
    qCDebug(lcStore, "A temporary file could not be flushed: %s", qPrintable(qt_error_string(errno)));
    return failed();
}

bool TempFile::replace(const QByteArray& target)
{
    if (!fd_)
        return false;
    if (::renameat(dirFd_, path_.constData(), dirFd_, target.constData()) != 0)
        return failed();
    placed_ = true;
    // It is the configuration now: a store that comes next may hold it.
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
    return true;
}

bool TempFile::linkAsNew(const QByteArray& target)
{
    if (!fd_)
        return false;
    if (::linkat(dirFd_, path_.constData(), dirFd_, target.constData(), 0) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return failed();
    // A file system without hard links: create the name exclusively and copy into it.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return failed();
    UniqueFd out = openFileAt(dirFd_, target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              st.st_mode & 07777);
    if (!out)
        return failed();
    bool ok = true;
    char buffer[64 * 1024];
    for (off_t offset = 0; ok;) {
        const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAllTo(out.get(), buffer, n);
        offset += n;
    }
    ok = ok && ::fchmod(out.get(), st.st_mode & 07777) == 0 && (::fdatasync(out.get()) == 0 || errno == EINVAL);
    if (ok)
        return true;
    error_ = errno;
    out.reset();
    if (::unlinkat(dirFd_, target.constData(), 0) != 0)
        qCDebug(lcStore, "A copy cut short could not be removed: %s", qPrintable(qt_error_string(errno)));
    errno = error_;
    return false;
}

bool isTempFileName(QByteArrayView fileName, QByteArrayView prefix)
{
    return fileName.startsWith(prefix) && isMarkedSuffix(fileName.sliced(prefix.size()));
}

bool isAnyTempFileName(QByteArrayView fileName)
{
    const qsizetype suffixSize = kTempMarker.size() + kSuffixLength;
    return fileName.size() > suffixSize && isMarkedSuffix(fileName.sliced(fileName.size() - suffixSize)) &&
           fileName.chopped(suffixSize).endsWith(kConfigExtension);
}

void removeAbandonedFiles(const QByteArray& dir, const std::function<bool(QByteArrayView fileName)>& isLeftover)
{
    UniqueFd fd = openFile(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd && errno != ENOENT)
        qCDebug(lcStore, "A directory cannot be looked through for leftovers: %s", qPrintable(qt_error_string(errno)));
    removeAbandonedFiles(std::move(fd), isLeftover);
}

void removeAbandonedFiles(UniqueFd dirFd, const std::function<bool(QByteArrayView fileName)>& isLeftover)
{
    if (!dirFd)
        return;
    DirStream listing = DirStream::fromFd(std::move(dirFd));
    if (!listing) {
        qCDebug(lcStore, "A directory cannot be looked through for leftovers: %s", qPrintable(qt_error_string(errno)));
        return;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* entry = listing.next()) {
        const QByteArrayView name(entry->d_name);
        if (isLeftover(name))
            candidates.emplace_back(name.toByteArray());
    }
    const int fd = listing.fd();
    for (const QByteArray& name : candidates) {
        const UniqueFd file(::openat(fd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!file)
            continue;
        // Every temporary file of ours is locked from its creation until it has its final
        // name; one whose lock is free is a leftover. Removed only while it is still the same
        // plain file under that name.
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino && ::unlinkat(fd, name.constData(), 0) != 0)
            qCDebug(lcStore, "A leftover temporary file could not be removed: %s", qPrintable(qt_error_string(errno)));
    }
}
