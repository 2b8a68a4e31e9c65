#include "config_store/config_files.h"

#include "config_store/app_state.h"
#include "config_store/file_locks.h"
#include "common/text_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringBuilder>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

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
    return QString(state_.configsDir() % u'/' % name % kExtension); // one allocation
}

namespace {
// Appends the key a name sorts by when letter case is ignored: every UTF-16 unit folded exactly
// as QString::compare(..., Qt::CaseInsensitive) folds it, stored high byte first, so that
// comparing two keys byte by byte (memcmp) orders names as that compare does, without folding
// them again on every comparison.
void appendCaseFoldedKey(QStringView name, std::string& keys)
{
    const std::size_t start = keys.size();
    keys.resize(start + 2 * std::size_t(name.size()));
    char* out = keys.data() + start;
    char16_t previous = 0;
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        char16_t folded;
        if (unit < 0x80)
            folded = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
        else if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(previous))
            folded = QChar::lowSurrogate(QChar::toCaseFolded(QChar::surrogateToUcs4(previous, unit)));
        else
            folded = char16_t(QChar::toCaseFolded(char32_t(unit)));
        *out++ = char(folded >> 8);
        *out++ = char(folded & 0xff);
        previous = unit;
    }
}

QString fileNameToString(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::decodeName(bytes.toByteArray());
    }
    return QString::fromLatin1(bytes); // the same string, without a converter
}
} // namespace

QStringList ConfigStore::listConfigNames() const
{
    // Every entry counts, whatever its kind (a directory, a broken link); only the name decides.
    struct Entry {
        QString name;
        std::size_t keyStart;
        std::size_t keyLength;
    };
    std::vector<Entry> entries;
    std::string keys; // all sort keys back to back: one allocation, not one per name
    if (DIR* dir = ::opendir(QFile::encodeName(getConfigsDir()).constData())) {
        static const QByteArray extension = kExtension.toUtf8();
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArrayView fileName(entry->d_name);
            if (!fileName.endsWith(extension))
                continue;
            QString name = fileNameToString(fileName.chopped(extension.size()));
            const std::size_t keyStart = keys.size();
            appendCaseFoldedKey(name, keys);
            entries.push_back({std::move(name), keyStart, keys.size() - keyStart});
        }
        ::closedir(dir);
    }
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    const std::string_view allKeys(keys);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        const int c = allKeys.substr(x.keyStart, x.keyLength).compare(allKeys.substr(y.keyStart, y.keyLength));
        return c != 0 ? c < 0 : x.name < y.name;
    });
    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (const std::uint32_t i : order)
        names.append(std::move(entries[i].name));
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
