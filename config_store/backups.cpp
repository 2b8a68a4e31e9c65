#include "config_store/backups.h"

#include "common/dir_stream.h"
#include "common/log_categories.h"
#include "common/unique_fd.h"
#include "config_store/config_files.h"
#include "config_store/store_failures.h"
#include "config_store/store_settings.h"
#include "config_store/temp_files.h"
#include "config_store/text_file.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArrayView kExtension = kConfigExtension;
constexpr qsizetype kStampLength = 19; // yyyy-mm-dd_hh-nn-ss

// Two decimal digits at `at`, or -1.
int twoDigits(QByteArrayView text, qsizetype at)
{
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

// "yyyy-mm-dd_hh-nn-ss" naming a real date and a time of day.
bool isBackupTimestamp(QByteArrayView stamp)
{
    if (stamp.size() != kStampLength || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != '_' || stamp[13] != '-' ||
        stamp[16] != '-')
        return false;
    const int century = twoDigits(stamp, 0);
    const int year = twoDigits(stamp, 2);
    const int month = twoDigits(stamp, 5);
    const int day = twoDigits(stamp, 8);
    const int hour = twoDigits(stamp, 11);
    const int minute = twoDigits(stamp, 14);
    const int second = twoDigits(stamp, 17);
    if (century < 0 || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    return QDate::isValid(century * 100 + year, month, day) && QTime::isValid(hour, minute, second);
}
} // namespace

void appendBackupFileName(QByteArray& out, QByteArrayView configFileName, QByteArrayView stamp, int seq)
{
    out.append(configFileName).append('_').append(stamp);
    if (seq > 1) {
        char digits[12];
        out.append('_').append(QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, seq).ptr - digits));
    }
    out.append(kExtension);
}

QByteArray backupFileName(QByteArrayView configFileName, QByteArrayView stamp, int seq)
{
    QByteArray name;
    name.reserve(configFileName.size() + 1 + stamp.size() + 6 + kExtension.size());
    appendBackupFileName(name, configFileName, stamp, seq);
    return name;
}

std::optional<BackupNameParts> parseBackupFileName(QByteArrayView fileName, QByteArrayView configFileName)
{
    if (fileName.size() < configFileName.size() + 1 + kStampLength + kExtension.size() ||
        !fileName.startsWith(configFileName) || !fileName.endsWith(kExtension) ||
        fileName[configFileName.size()] != '_')
        return std::nullopt;
    const QByteArrayView rest = fileName.sliced(configFileName.size() + 1).chopped(kExtension.size());
    BackupNameParts parts{rest.first(kStampLength), 1};
    if (!isBackupTimestamp(parts.stamp))
        return std::nullopt;
    const QByteArrayView suffix = rest.sliced(kStampLength);
    if (suffix.isEmpty())
        return parts;
    // "_N" as the backup itself writes it: no sign, no leading zero, never "_1".
    if (suffix.size() < 2 || suffix.size() > 5 || suffix[0] != '_' || suffix[1] == '0')
        return std::nullopt;
    int seq = 0;
    for (const char c : suffix.sliced(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        seq = seq * 10 + (c - '0');
    }
    if (seq < 2 || seq > kMaxBackupSeq)
        return std::nullopt;
    parts.seq = seq;
    return parts;
}

QString backupTimestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

UniqueFd openBackupDirectory(const QByteArray& configsDir, bool create)
{
    // Never through a link: a "backup" that leads elsewhere is neither read nor written.
    const QByteArray path = configsDir + kBackupDirName;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd dir = openFile(path.constData(), flags);
    if (!dir && errno == ENOENT && create) {
        if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
            return dir;
        dir = openFile(path.constData(), flags);
    }
    if (!dir && (errno == ENOTDIR || errno == ELOOP)) {
        // Told apart for the person: a link in its place, or something that is no directory.
        struct stat st {};
        errno = ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    }
    return dir;
}

Result<void> ConfigBackups::makeConfigFileBackup(const QString& name) const
{
    return makeConfigFileBackup(name, nullptr);
}

Result<void> ConfigBackups::makeConfigFileBackup(const QString& name, const struct stat* expected) const
{
    const QByteArray fileName = store_.fileNameBytes(name);
    const QByteArray path = store_.configFilePath(name);
    const auto failed = [&name](int error) -> Result<void> {
        qCDebug(lcStore, "No backup of \"%s\" made: %s", qPrintable(name), qPrintable(qt_error_string(error)));
        return backupFailure(error);
    };
    // Nothing to keep only when nothing is there; a file that cannot be looked at is no reason
    // to go on without its backup.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Result<void>() : failed(errno);
    if (!S_ISREG(st.st_mode))
        return {};
    if (!settings_.makeBackups())
        return {};

    const UniqueFd backupDir = openBackupDirectory(store_.configsDirPath(), true);
    if (!backupDir)
        return failed(errno);
    // The backup keeps the configuration's name as the file system spells it.
    const QByteArray stamp = backupTimestamp().toLatin1();

    // Never waits at the open: something that is no longer a plain file is not copied.
    const UniqueFd source = openFile(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (!source)
        return failed(errno);
    if (::fstat(source.get(), &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return {};
    // What is copied must be the file about to be replaced, not one put in its place meanwhile.
    if (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino))
        return replacedMeanwhileFailure();
    // Written under a temporary name, so a copy cut short is never taken for a backup; it goes
    // again when the copy fails.
    TempFile copy(backupFileName(fileName, stamp, 1), 0600, backupDir.get());
    if (!copy.isOpen())
        return failed(copy.error());
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            break;
        if (!copy.write(QByteArrayView(buffer, n)))
            return failed(copy.error());
    }
    // Readable by whoever may read the configuration itself, as in a directory shared by a group.
    if (!copy.finish(st.st_mode & 07777, st.st_gid))
        return failed(copy.error());
    // A backup already there is never replaced: two within one second become
    // name_<stamp>.txt and name_<stamp>_2.txt.
    for (int seq = 1; seq <= kMaxBackupSeq; ++seq) {
        if (copy.linkAsNew(backupFileName(fileName, stamp, seq)))
            return {};
        if (errno != EEXIST)
            return failed(errno);
    }
    return failed(EEXIST);
}

Result<std::vector<ConfigBackup>> ConfigBackups::listConfigBackups(const QString& name) const
{
    std::vector<ConfigBackup> backups;
    const QByteArray fileName = store_.fileNameBytes(name);
    DirStream dir = DirStream::fromFd(openBackupDirectory(store_.configsDirPath(), false));
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return backups;
        const int error = errno; // before the log, which may change errno
        qCDebug(lcStore, "The backups cannot be listed: %s", qPrintable(qt_error_string(error)));
        return Failure{qt_error_string(error), failureKindOf(error), error};
    }
    const int fd = dir.fd();
    while (const dirent* entry = dir.next()) {
        const std::optional<BackupNameParts> parts = parseBackupFileName(QByteArrayView(entry->d_name), fileName);
        if (!parts)
            continue;
        // Only what a read can give: a plain file, never a link.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        ConfigBackup& backup = backups.emplace_back();
        std::memcpy(backup.stampChars, parts->stamp.data(), sizeof backup.stampChars);
        backup.seq = parts->seq;
        backup.size = qint64(st.st_size);
    }
    // A timestamp's text sorts as its time does.
    std::sort(backups.begin(), backups.end(), [](const ConfigBackup& a, const ConfigBackup& b) {
        const int c = std::memcmp(a.stampChars, b.stampChars, sizeof a.stampChars);
        return c != 0 ? c > 0 : a.seq > b.seq;
    });
    return backups;
}

std::unique_ptr<TextFile> ConfigBackups::openBackupText(const QString& name, const QString& backupName) const
{
    const std::optional<QByteArray> fileName = backupFileNameOnDisk(name, backupName);
    if (!fileName)
        return nullptr;
    const UniqueFd dir = openBackupDirectory(store_.configsDirPath(), false);
    if (!dir)
        return std::make_unique<TextFile>(UniqueFd(), errno);
    UniqueFd file =
        openFileAt(dir.get(), fileName->constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    const int error = file ? 0 : errno;
    return std::make_unique<TextFile>(std::move(file), error);
}

std::optional<QByteArray> ConfigBackups::backupFileNameOnDisk(const QString& name, const QString& backupName) const
{
    const QByteArray listed = backupName.toUtf8();
    const QByteArray nameUtf8 = name.toUtf8();
    if (!parseBackupFileName(listed, nameUtf8))
        return std::nullopt;
    // The listing shows the configuration's name as text; on disk it is spelt as its file is.
    return store_.fileNameBytes(name) + listed.sliced(nameUtf8.size());
}

Result<QByteArray> ConfigBackups::backupFilePath(const QString& name, const QString& backupName) const
{
    const std::optional<QByteArray> fileName = backupFileNameOnDisk(name, backupName);
    if (!fileName)
        return Failure{QStringLiteral("Not a backup name of that configuration")};
    return store_.configsDirPath() + kBackupDirName + '/' + *fileName;
}
