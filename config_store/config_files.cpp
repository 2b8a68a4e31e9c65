#include "config_store/config_files.h"

#include "config_store/app_state.h"
#include "config_store/file_locks.h"
#include "common/text_lines.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {
const QString kExtension = QStringLiteral(".txt");
}

bool isOrdinaryFile(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString ConfigStore::getConfigsDir() const
{
    return state_.configsDir() + u'/';
}

QString ConfigStore::getConfigFileName(const QString& name) const
{
    return getConfigsDir() + name + kExtension;
}

QStringList ConfigStore::listConfigNames() const
{
    QStringList names;
    QDirIterator it(getConfigsDir(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString fileName = it.fileName();
        if (!fileName.endsWith(kExtension, Qt::CaseSensitive))
            continue;
        names.append(fileName.left(fileName.lastIndexOf(u'.')));
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

bool ConfigStore::saveConfigTextToFile(const QString& name, const QByteArray& text) const
{
    ensureDirectory(getConfigsDir());
    makeConfigFileBackup(name);

    const QString path = getConfigFileName(name);
    // Hold the current file exclusively while it is replaced: a reader or writer holding it
    // makes this save fail at once, as an exclusive open would.
    const LockedFile current(path, LockedFile::Mode::ExclusiveWrite);
    if (!current.isOpen() && current.error() != ENOENT)
        return false;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool ok = file.write(text) == text.size();
    if (ok && !(text.endsWith('\r') || text.endsWith('\n')))
        ok = file.write("\r\n", 2) == 2;
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ConfigStore::fetchConfigTextFromFile(const QString& name, QByteArray& text) const
{
    const QString path = getConfigFileName(name);
    if (!isOrdinaryFile(path))
        return false;

    bool ok = false;
    {
        LockedFile file(path, LockedFile::Mode::SharedRead);
        QByteArray bytes;
        if (file.isOpen() && file.readAll(bytes)) {
            text = configTextFromBytes(bytes);
            ok = true;
        }
    }
    if (text.isEmpty())
        text = QByteArrayLiteral("{}");
    return ok;
}

ConfigFileStatus ConfigStore::configFileStatus(const QString& name) const
{
    if (!isOrdinaryFile(getConfigFileName(name)))
        return ConfigFileStatus::NotFound;
    QByteArray text;
    fetchConfigTextFromFile(name, text);
    return (text.isEmpty() || text == "{}") ? ConfigFileStatus::Empty : ConfigFileStatus::Found;
}

void ensureDirectory(const QString& path)
{
    if (QFileInfo(path).isDir())
        return;
    QDir().mkdir(path);
}

QByteArray configTextFromBytes(QByteArrayView bytes)
{
    QByteArray text;
    text.reserve(bytes.size() + bytes.size() / 32 + 2);
    forEachLine(bytes, [&text](QByteArrayView line) {
        text.append(line);
        text.append("\r\n", 2);
    });
    return text;
}
