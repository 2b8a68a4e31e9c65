#include "config_store/config_files.h"

#include "config_store/app_state.h"
#include "config_store/file_locks.h"
#include "config_store/temp_files.h"
#include "common/file_name_text.h"
#include "common/text_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QStringBuilder>
#include <cerrno>
#include <climits>
#include <unistd.h>
#include <sys/stat.h>
#include <cstring>

namespace {
const QString kExtension = QStringLiteral(".txt");
}

bool isOrdinaryFile(const QString& path)
{
    return isOrdinaryFile(QFile::encodeName(path));
}

bool isOrdinaryFile(const QByteArray& nativePath)
{
    struct stat st {};
    return ::stat(nativePath.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString ConfigStore::getConfigsDir() const
{
    return state_.configsDir() + u'/';
}

QString ConfigStore::getConfigFileName(const QString& name) const
{
    return QString(state_.configsDir() % u'/' % name % kExtension); // one allocation
}

QByteArray ConfigStore::configsDirPath() const
{
    return configsDirPath(state_.configsDir());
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

QByteArray ConfigStore::fileNameBytes(const QString& name) const
{
    QByteArray utf8 = name.toUtf8();
    // Only a name that the listing could have read from Windows-1251 bytes has another spelling.
    const std::optional<QByteArray> legacy = windows1251Bytes(name);
    if (!legacy || isWellFormedUtf8(*legacy))
        return utf8;
    const QByteArray dir = configsDirPath();
    static const QByteArray extension = kExtension.toUtf8();
    if (!entryExists(dir + utf8 + extension) && entryExists(dir + *legacy + extension))
        return *legacy;
    return utf8;
}

QByteArray ConfigStore::configFilePath(const QString& name) const
{
    static const QByteArray extension = kExtension.toUtf8();
    return configsDirPath() + fileNameBytes(name) + extension;
}

ConfigNameList ConfigStore::configNameList() const
{
    return ConfigNameList::listDirectory(configsDirPath());
}

QStringList ConfigStore::listConfigNames() const
{
    return configNameList().toStringList();
}

bool ConfigStore::saveConfigTextToFile(const QString& name, const QByteArray& text) const
{
    const QByteArray dir = configsDirPath();
    ensureDirectory(dir);
    // A link is written through: its target is replaced, beside it.
    const QByteArray path = finalPath(dir + fileNameBytes(name) + kExtension.toUtf8());
    // What an earlier save of this configuration left when it was stopped halfway.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray tempPrefix = path.sliced(slash + 1) + '.';
    removeAbandonedFiles(path.first(slash + 1), [&tempPrefix](QByteArrayView entry) { return isTempFileName(entry, tempPrefix); });

    // Only a plain file is replaced; anything else (a FIFO, a device, a directory) fails at
    // once, before anything is opened or copied.
    struct stat st {};
    if (::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;

    makeConfigFileBackup(name);

    // Hold the current file exclusively while it is replaced: a reader or writer holding it
    // makes this save fail at once, as an exclusive open would.
    const LockedFile current(path, LockedFile::Mode::ExclusiveWrite);
    if (current.isOpen() ? !current.isRegularFile() : current.error() != ENOENT)
        return false;

    // A new file is made as any new file (the umask decides); a replaced one keeps its
    // permission bits and, where allowed, its group.
    TempFile file(path, current.isOpen() ? 0600 : 0666);
    bool ok = file.write(text);
    if (ok && !(text.endsWith('\r') || text.endsWith('\n')))
        ok = file.write("\r\n");
    if (ok)
        ok = current.isOpen() ? file.finish(current.permissions(), current.group()) : file.finish();
    return ok && file.replace(path);
}

bool ConfigStore::fetchConfigTextFromFile(const QString& name, QByteArray& text) const
{
    const QByteArray path = configFilePath(name);
    bool ok = false;
    {
        LockedFile file(path, LockedFile::Mode::SharedRead);
        // Only a plain file is a configuration; the path is looked at again only when the
        // open failed (no such file, no access, or a conflicting lock).
        if (file.isOpen() ? !file.isRegularFile() : !isOrdinaryFile(path))
            return false;
        QByteArray bytes;
        if (file.isOpen() && file.readAll(bytes, 2)) {
            text = configTextFromBytes(std::move(bytes));
            ok = true;
        }
    }
    if (text.isEmpty())
        text = QByteArrayLiteral("{}");
    return ok;
}

ConfigFileStatus ConfigStore::configFileStatus(const QString& name) const
{
    if (!isOrdinaryFile(configFilePath(name)))
        return ConfigFileStatus::NotFound;
    QByteArray text;
    fetchConfigTextFromFile(name, text);
    return (text.isEmpty() || text == "{}") ? ConfigFileStatus::Empty : ConfigFileStatus::Found;
}

void ensureDirectory(const QString& path)
{
    ensureDirectory(QFile::encodeName(path));
}

void ensureDirectory(const QByteArray& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    ::mkdir(nativePath.constData(), 0777);
}

void ConfigStore::removeLeftoverTempFiles() const
{
    static const QByteArray extension = kExtension.toUtf8() + '.';
    const QByteArray dir = configsDirPath();
    removeAbandonedFiles(dir, [](QByteArrayView entry) {
        const qsizetype at = entry.lastIndexOf(extension);
        return at >= 0 && isTempFileName(entry, entry.first(at + extension.size()));
    });
    removeAbandonedFiles(dir + "backup/", [](QByteArrayView entry) {
        // Backups are made as "<backup name>.txt.XXXXXX"; earlier versions made ".backup-XXXXXX".
        const qsizetype at = entry.lastIndexOf(extension);
        return (at >= 0 && isTempFileName(entry, entry.first(at + extension.size()))) ||
               isTempFileName(entry, ".backup-");
    });
}

namespace {
// True when every line break is CR LF and there is no NUL byte, so that the text's lines are
// the text itself, perhaps but for the break after the last line.
bool hasOnlyCrLfBreaks(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return true;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (std::memchr(p, '\0', size_t(bytes.size())))
        return false;
    for (;;) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!cr || !lf)
            return !cr && !lf;
        if (lf != cr + 1)
            return false;
        p = lf + 1;
    }
}
} // namespace

QByteArray configTextFromBytes(QByteArray bytes)
{
    // The common case, a file written by this program, needs no copy.
    if (hasOnlyCrLfBreaks(bytes)) {
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes.append("\r\n", 2);
        return bytes;
    }
    QByteArray text;
    text.reserve(bytes.size() + bytes.size() / 32 + 2);
    forEachLine(bytes, [&text](QByteArrayView line) {
        text.append(line);
        text.append("\r\n", 2);
    });
    return text;
}
