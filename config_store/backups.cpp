#include "config_store/app_state.h"
#include "config_store/config_files.h"
#include "config_store/temp_files.h"

#include <QDateTime>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString backupTimestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

void ConfigStore::makeConfigFileBackup(const QString& name) const
{
    const QByteArray fileName = fileNameBytes(name);
    const QByteArray path = configsDirPath() + fileName + ".txt";
    if (!isOrdinaryFile(path))
        return;
    if (!state_.makeBackups())
        return;

    const QByteArray backupDir = configsDirPath() + "backup/";
    ensureDirectory(backupDir);
    // The backup keeps the configuration's name as the file system spells it.
    const QByteArray stem = backupDir + fileName + '_' + backupTimestamp().toLatin1();

    // Never waits at the open: something that is no longer a plain file is not copied.
    int source;
    do {
        source = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (source < 0 && errno == EINTR);
    if (source < 0)
        return;
    struct stat st {};
    bool ok = ::fstat(source, &st) == 0 && S_ISREG(st.st_mode);
    // Written under a temporary name, so a copy cut short is never taken for a backup.
    TempFile copy(stem + ".txt", 0600);
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = copy.write(QByteArrayView(buffer, n));
    }
    ::close(source);
    // Readable by whoever may read the configuration itself, as in a directory shared by a group.
    if (!ok || !copy.finish(st.st_mode & 07777, st.st_gid))
        return;
    // A backup already there is never replaced: two within one second become
    // name_<stamp>.txt and name_<stamp>_2.txt.
    for (int n = 1; n < 10000; ++n) {
        const QByteArray target = stem + (n == 1 ? QByteArray() : '_' + QByteArray::number(n)) + ".txt";
        if (copy.linkAsNew(target) || errno != EEXIST)
            return;
    }
}
