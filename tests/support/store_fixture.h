#pragma once

#include "config_store/config_files.h"
#include "tests/support/selected_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

// A configurations directory of its own for each test, with helpers to put bytes on disk
// and read them back exactly.
struct StoreFixture {
    QTemporaryDir tmp;
    SelectedName selection; // the window's selection, for a server over this store
    ConfigStore store;
    std::atomic<int> changes{0}; // saves the store has told of

    StoreFixture()
    {
        store.settings().setConfigsDir(tmp.path());
        store.setChangeListener([this] { ++changes; });
    }
    // Empties the directory through the file system's bytes, which QTemporaryDir cannot do
    // for names that are not UTF-8.
    ~StoreFixture()
    {
        ::nftw(
            QFile::encodeName(tmp.path()).constData(),
            [](const char* path, const struct stat*, int, FTW* where) { return where->level > 0 ? ::remove(path) : 0; },
            16, FTW_DEPTH | FTW_PHYS);
    }
    StoreFixture(const StoreFixture&) = delete;
    StoreFixture& operator=(const StoreFixture&) = delete;

    QString path(const QString& name) const { return tmp.path() + u'/' + name; }

    void writeBytes(const QString& fileName, const QByteArray& bytes) const
    {
        QFile f(path(fileName));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    QByteArray readBytes(const QString& fileName) const
    {
        QFile f(path(fileName));
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return f.readAll();
    }

    // File names as the file system spells them, for names that are not UTF-8.
    QByteArray nativePath(const QByteArray& fileName) const { return QFile::encodeName(tmp.path()) + '/' + fileName; }

    void writeNative(const QByteArray& fileName, const QByteArray& bytes) const
    {
        const int fd = ::open(nativePath(fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    }

    QByteArray readNative(const QByteArray& fileName) const
    {
        QByteArray bytes;
        const int fd = ::open(nativePath(fileName).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QByteArray("<missing>");
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        ::close(fd);
        return bytes;
    }

    // Every entry's name as bytes, sorted bytewise.
    QByteArrayList nativeEntries(const QByteArray& sub = QByteArray()) const
    {
        QByteArrayList names;
        if (DIR* dir = ::opendir(nativePath(sub).constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                if (name != "." && name != "..")
                    names << name;
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    QStringList entries(const QString& sub = QString()) const
    {
        QDir dir(sub.isEmpty() ? tmp.path() : path(sub));
        return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// Runs `save` with the disk "full" for this process: writes past 4 KiB fail (EFBIG).
inline Result<void> whileTheDiskIsFull(const std::function<Result<void>()>& save)
{
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    if (::getrlimit(RLIMIT_FSIZE, &before) != 0)
        return Failure{QStringLiteral("no file size limit to set")};
    rlimit small = before;
    small.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
        return Failure{QStringLiteral("no file size limit to set")};
    Result<void> result = save();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    return result;
}

// Another party holding a file open, as a reader (shared) or a writer (exclusive).
class HeldFile {
public:
    HeldFile(const QString& path, bool exclusive)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0)
            locked_ = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) == 0;
    }
    ~HeldFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};
