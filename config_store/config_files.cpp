#include "config_store/config_files.h"

#include "common/file_name_text.h"
#include "common/log_categories.h"
#include "config_store/file_locks.h"
#include "config_store/store_failures.h"
#include "config_store/store_settings.h"
#include "config_store/temp_files.h"
#include "config_store/text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStringBuilder>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kExtension = QString::fromLatin1(kConfigExtension);
}

bool isOrdinaryFile(const QByteArray& nativePath)
{
    struct stat st {};
    return ::stat(nativePath.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString ConfigStore::getConfigsDir() const
{
    return settings_.configsDir() + u'/';
}

QString ConfigStore::getConfigFileName(const QString& name) const
{
    return QString(settings_.configsDir() % u'/' % name % kExtension); // one allocation
}

QByteArray ConfigStore::configsDirPath() const
{
    return configsDirPath(settings_.configsDir());
}

QByteArray ConfigStore::configsDirPath(const QString& configsDir)
{
    return QFile::encodeName(configsDir) + '/';
}

namespace {
bool entryExists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// The file a path names once links are followed; the path itself when it is no link.
QByteArray finalPath(QByteArray path)
{
    for (int depth = 0; depth < 40; ++depth) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n <= 0)
            break;
        const QByteArray link(target, n);
        path = link.startsWith('/') ? link : path.first(path.lastIndexOf('/') + 1) + link;
    }
    return path;
}
} // namespace

bool ConfigStore::leadsOutOfConfigsDir(const QString& name) const
{
    const QByteArray path = configFilePath(name);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    char dir[PATH_MAX];
    if (!::realpath(configsDirPath().constData(), dir))
        return true;
    // The directory the link's last target lies in, its own links resolved; the target itself
    // need not exist yet (a store would make it).
    const QByteArray target = finalPath(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.first(slash);
    char resolved[PATH_MAX];
    if (!::realpath(parent.constData(), resolved))
        return true;
    const QByteArrayView inside(dir);
    const QByteArrayView where(resolved);
    return !(where == inside || (where.startsWith(inside) && where.size() > inside.size() &&
                                 (inside.endsWith('/') || where[inside.size()] == '/')));
}

QByteArray ConfigStore::fileNameBytes(const QString& name) const
{
    QByteArray utf8 = name.toUtf8();
    // Only a name that the listing could have read from Windows-1251 bytes has another spelling.
    const std::optional<QByteArray> legacy = windows1251Bytes(name);
    if (!legacy || isWellFormedUtf8(*legacy))
        return utf8;
    const QByteArray dir = configsDirPath();
    constexpr const char* extension = kConfigExtension;
    if (!entryExists(dir + utf8 + extension) && entryExists(dir + *legacy + extension))
        return *legacy;
    return utf8;
}

QByteArray ConfigStore::configFilePath(const QString& name) const
{
    return configsDirPath() + fileNameBytes(name) + kConfigExtension;
}

ConfigNameList ConfigStore::configNameList() const
{
    return ConfigNameList::listDirectory(configsDirPath());
}

QStringList ConfigStore::listConfigNames() const
{
    return configNameList().toStringList();
}

Result<void> ConfigStore::saveConfigTextToFile(const QString& name, const QByteArray& text) const
{
    ConfigSave save(*this, name);
    save.write(text);
    return save.commit();
}

ConfigSave::ConfigSave(const ConfigStore& store, const QString& name) : store_(store), name_(name)
{
    ensureDirectory(store.configsDirPath());
    // A link is written through: its target is replaced, beside it.
    path_ = finalPath(store.configFilePath(name));
    // What an earlier save of this configuration left when it was stopped halfway.
    const qsizetype slash = path_.lastIndexOf('/');
    const QByteArray fileName = path_.sliced(slash + 1);
    removeAbandonedFiles(path_.first(slash + 1),
                         [&fileName](QByteArrayView entry) { return isTempFileName(entry, fileName); });

    // Only a plain file is replaced; anything else (a FIFO, a device, a directory) fails at
    // once, before anything is opened or copied.
    struct stat st {};
    const bool replacing = ::stat(path_.constData(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        plain_ = false;
        return;
    }
    // A new file is made as any new file (the umask decides); the text of one that replaces
    // another is kept from others until it takes the old one's permission bits.
    file_.emplace(path_, replacing ? 0600 : 0666);
    ok_ = file_->isOpen();
}

bool ConfigSave::write(QByteArrayView piece)
{
    if (!ok_ || piece.isEmpty())
        return ok_;
    ok_ = file_->write(piece);
    last_ = piece.back();
    return ok_;
}

Result<void> ConfigSave::fail(Failure failure) const
{
    qCDebug(lcStore, "\"%s\" not saved: %s", qPrintable(name_), qPrintable(failure.message));
    return failure;
}

Result<void> ConfigSave::commit()
{
    write(lineEndAfter(last_));
    if (!plain_)
        return fail(notPlainFileFailure());
    if (!ok_)
        return fail(writeFailure(file_ && file_->error() ? file_->error() : EIO));
    ok_ = false; // one commit
    // On disk before it takes the name, so a crash leaves the old text or the new one. A flush
    // that fails leaves the old file: the new bytes may never reach the disk.
    if (!file_->finish())
        return fail(writeFailure(file_->error()));

    // Hold the current file exclusively while it is backed up and replaced: a writer holding
    // it makes this save fail at once, and no other save slips in between the backup and the
    // replacing. Readers take no lock and go on reading the old file or the new one.
    const LockedFile current(path_, LockedFile::Mode::ExclusiveWrite);
    if (current.isOpen()) {
        if (!current.isRegularFile())
            return fail(notPlainFileFailure());
        // The name must still lead to the file held: another save that replaced it meanwhile
        // has its text there, which this one must not overwrite unseen (and unbacked).
        struct stat named {};
        if (::stat(path_.constData(), &named) != 0 || !current.isSameFile(named))
            return fail(replacedMeanwhileFailure());
        // While backups are on, nothing is replaced unless its backup was made whole.
        if (Result<void> backup = store_.backups().makeConfigFileBackup(name_, &named); !backup)
            return backup;
        // A replaced file keeps its permission bits and, where allowed, its group.
        if (!file_->setPermissions(current.permissions(), current.group()))
            return fail(writeFailure(file_->error()));
        if (!file_->replace(path_))
            return fail(writeFailure(file_->error()));
    } else if (current.error() == EWOULDBLOCK || current.error() == EAGAIN) {
        return fail(heldFailure());
    } else if (current.error() != ENOENT) {
        return fail(writeFailure(current.error()));
    } else if (!file_->linkAsNew(path_)) {
        // A new configuration takes only a free name: one that another save made meanwhile is
        // not overwritten.
        return fail(errno == EEXIST ? replacedMeanwhileFailure() : writeFailure(file_->error()));
    }
    // Placed: the temporary name and its lock go now, not when this object does.
    file_.reset();
    store_.configChanged();
    return {};
}

QByteArrayView lineEndAfter(char last)
{
    // A text that does not end with a line break gets CR LF (the empty text too).
    return last == '\r' || last == '\n' ? QByteArrayView() : QByteArrayView("\r\n");
}

ConfigStore::SavedText ConfigStore::compareWithSavedText(const QString& name, QByteArrayView text) const
{
    LockedFile file(configFilePath(name), LockedFile::Mode::Read);
    if (!file.isOpen())
        return file.error() == ENOENT ? SavedText::NoFile : SavedText::Different;
    const QByteArrayView end = lineEndAfter(text.isEmpty() ? '\0' : text.back());
    // The size tells most changes without a read.
    if (!file.isRegularFile() || file.size() != text.size() + end.size())
        return SavedText::Different;
    const Result<QByteArray> bytes = file.readAll();
    if (!bytes || bytes->size() != text.size() + end.size())
        return SavedText::Different;
    const QByteArrayView held(*bytes);
    return held.first(text.size()) == text && held.sliced(text.size()) == end ? SavedText::Same : SavedText::Different;
}

std::unique_ptr<TextFile> ConfigStore::openConfigText(const QString& name) const
{
    return std::make_unique<TextFile>(configFilePath(name));
}

Result<QByteArray> ConfigStore::fetchConfigTextFromFile(const QString& name) const
{
    return fetchConfigTextFromPath(configFilePath(name));
}

Result<QByteArray> ConfigStore::fetchConfigTextFromPath(const QByteArray& path)
{
    const TextFile file(path);
    if (file.status() == TextFile::Status::Missing)
        return Failure{kConfigFileMissing};
    if (file.status() != TextFile::Status::Read)
        return Failure{kConfigFileUnreadable};
    QByteArray text;
    if (file.isHeld()) {
        text = file.heldText();
    } else {
        text.reserve(qsizetype(file.size()));
        const bool read = file.readText([&text](QByteArrayView piece) {
            text.append(piece);
            return true;
        });
        if (!read)
            return Failure{kConfigFileUnreadable};
    }
    if (text.isEmpty())
        text = QByteArrayLiteral("{}");
    return text;
}

ConfigFileStatus ConfigStore::configFileStatus(const QString& name) const
{
    // One open tells all: no ordinary file is not found. A text read from a file with content
    // ends with CR LF, so it is never "{}": the file is empty for the status when it cannot be
    // read or gives no text.
    const TextFile file(configFilePath(name));
    if (file.status() == TextFile::Status::Missing)
        return ConfigFileStatus::NotFound;
    return file.status() == TextFile::Status::Read && file.size() > 0 ? ConfigFileStatus::Found
                                                                      : ConfigFileStatus::Empty;
}

void ensureDirectory(const QByteArray& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (::mkdir(nativePath.constData(), 0777) != 0)
        qCDebug(lcStore, "A directory could not be made: %s", qPrintable(qt_error_string(errno)));
}

void ConfigStore::removeLeftoverTempFiles() const
{
    const QByteArray dir = configsDirPath();
    removeAbandonedFiles(dir, isAnyTempFileName);
    removeAbandonedFiles(openBackupDirectory(dir, false), isAnyTempFileName);
}
