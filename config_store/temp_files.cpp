#include "config_store/temp_files.h"

#include "common/log_categories.h"

#include <QRandomGenerator>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSuffixLength = 6;
const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// 1 lower-case letter, 2 upper-case letter, 4 digit, 0 anything else.
int kindOf(char c)
{
    if (c >= 'a' && c <= 'z')
        return 1;
    if (c >= 'A' && c <= 'Z')
        return 2;
    if (c >= '0' && c <= '9')
        return 4;
    return 0;
}

// Six letters and digits that are not all of one kind.
bool isSuffix(QByteArrayView suffix)
{
    if (suffix.size() != kSuffixLength)
        return false;
    int kinds = 0;
    for (const char c : suffix) {
        const int kind = kindOf(c);
        if (kind == 0)
            return false;
        kinds |= kind;
    }
    return kinds != 1 && kinds != 2 && kinds != 4;
}

QByteArray randomSuffix()
{
    QByteArray suffix(kSuffixLength, '\0');
    do {
        for (char& c : suffix)
            c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    } while (!isSuffix(suffix));
    return suffix;
}

bool writeAllTo(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

TempFile::TempFile(const QByteArray& target, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = target + '.' + randomSuffix();
        UniqueFd fd = openFile(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (!fd) {
            if (errno == EEXIST)
                continue;
            qCDebug(lcStore, "A temporary file could not be created: %s", qPrintable(qt_error_string(errno)));
            return;
        }
        // Locked from now on, so no clean-up takes it for a leftover; one that got in first
        // between the creation and the lock has removed it, so take another name.
        struct stat st {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
            ::unlink(path.constData());
            continue;
        }
        path_ = std::move(path);
        fd_ = std::move(fd);
        return;
    }
}

TempFile::~TempFile()
{
    // Removed before it is closed, while it is still locked against the clean-up.
    if (fd_ && !placed_ && ::unlink(path_.constData()) != 0)
        qCDebug(lcStore, "A temporary file could not be removed: %s", qPrintable(qt_error_string(errno)));
}

bool TempFile::write(QByteArrayView bytes)
{
    return fd_ && writeAllTo(fd_.get(), bytes.data(), bytes.size());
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
    return ::fchmod(fd_.get(), permissions) == 0;
}

bool TempFile::finish()
{
    if (!fd_)
        return false;
    // Flushed before it takes the final name, so a crash leaves the old or the new content.
    if (::fdatasync(fd_.get()) != 0)
        qCDebug(lcStore, "A temporary file could not be flushed: %s", qPrintable(qt_error_string(errno)));
    return true;
}

bool TempFile::replace(const QByteArray& target)
{
    if (!fd_ || ::rename(path_.constData(), target.constData()) != 0)
        return false;
    placed_ = true;
    return true;
}

bool TempFile::linkAsNew(const QByteArray& target)
{
    if (!fd_)
        return false;
    if (::link(path_.constData(), target.constData()) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    // A file system without hard links: create the name exclusively and copy into it.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return false;
    UniqueFd out =
        openFile(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (!out)
        return false;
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
    ::fchmod(out.get(), st.st_mode & 07777);
    out.reset();
    if (!ok && ::unlink(target.constData()) != 0)
        qCDebug(lcStore, "A copy cut short could not be removed: %s", qPrintable(qt_error_string(errno)));
    return ok;
}

bool isTempFileName(QByteArrayView fileName, QByteArrayView prefix)
{
    return fileName.size() == prefix.size() + kSuffixLength && fileName.startsWith(prefix) &&
           isSuffix(fileName.sliced(prefix.size()));
}

void removeAbandonedFiles(const QByteArray& dir, const std::function<bool(QByteArrayView fileName)>& isLeftover)
{
    DIR* listing = ::opendir(dir.constData());
    if (!listing) {
        if (errno != ENOENT)
            qCDebug(lcStore, "A directory cannot be looked through for leftovers: %s",
                    qPrintable(qt_error_string(errno)));
        return;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArrayView name(entry->d_name);
        if (isLeftover(name))
            candidates.emplace_back(name.toByteArray());
    }
    const int dirFd = ::dirfd(listing);
    for (const QByteArray& name : candidates) {
        const UniqueFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!fd)
            continue;
        // Every temporary file of ours is locked from its creation until it has its final
        // name; one whose lock is free is a leftover. Removed only while it is still the same
        // plain file under that name.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino && ::unlinkat(dirFd, name.constData(), 0) != 0)
            qCDebug(lcStore, "A leftover temporary file could not be removed: %s", qPrintable(qt_error_string(errno)));
    }
    ::closedir(listing);
}
