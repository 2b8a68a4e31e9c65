#include "config_store/app_state.h"
#include "config_store/config_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <unistd.h>

namespace {

// Gives the copy its final name without ever replacing an existing backup: link() fails
// when the name is taken, so two backups within one second become name_<stamp>.txt and
// name_<stamp>_2.txt.
void publishBackup(const QString& tempPath, const QString& stem)
{
    const QByteArray temp = QFile::encodeName(tempPath);
    for (int n = 1; n < 10000; ++n) {
        const QString target = stem + (n == 1 ? QString() : QStringLiteral("_%1").arg(n)) + QStringLiteral(".txt");
        if (::link(temp.constData(), QFile::encodeName(target).constData()) == 0)
            return;
        if (errno == EEXIST)
            continue;
        // A file system without hard links: create the name exclusively and copy.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
            QFile source(tempPath);
            QFile dest(target);
            if (!source.open(QIODevice::ReadOnly))
                return;
            if (!dest.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                if (dest.exists())
                    continue;
                return;
            }
            dest.write(source.readAll());
            return;
        }
        return;
    }
}

} // namespace

QString backupTimestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

void ConfigStore::makeConfigFileBackup(const QString& name) const
{
    const QString path = getConfigFileName(name);
    if (!isOrdinaryFile(path))
        return;
    if (!state_.makeBackups())
        return;

    const QString backupDir = getConfigsDir() + QStringLiteral("backup/");
    ensureDirectory(backupDir);
    const QString stem = backupDir + name + u'_' + backupTimestamp();

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return;
    QTemporaryFile copy(backupDir + QStringLiteral(".backup-XXXXXX"));
    if (!copy.open())
        return;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError || copy.write(bytes) != bytes.size() || !copy.flush())
        return;
    publishBackup(copy.fileName(), stem);
}
