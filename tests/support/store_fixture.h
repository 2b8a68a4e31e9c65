#pragma once

#include "config_store/app_state.h"
#include "config_store/config_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

// A configurations directory of its own for each test, with helpers to put bytes on disk
// and read them back exactly.
struct StoreFixture {
    QTemporaryDir tmp;
    AppState state;
    ConfigStore store{state};

    StoreFixture() { state.setConfigsDir(tmp.path()); }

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

    QStringList entries(const QString& sub = QString()) const
    {
        QDir dir(sub.isEmpty() ? tmp.path() : path(sub));
        return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name);
    }
};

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
