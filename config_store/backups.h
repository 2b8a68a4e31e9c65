#pragma once

#include "common/unique_fd.h"
#include "config_store/config_names.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Backup file names: "<configuration file name>_<yyyy-mm-dd_hh-nn-ss>.txt", and for a second,
// third, ... backup within one second "<...>_2.txt", "<...>_3.txt". The one place that makes
// them and that tells whether a name is one of them. Names are the file system's bytes.

// A configuration's backups live in this subdirectory of the configurations directory.
inline constexpr char kBackupDirName[] = "backup";

// The backup directory of a configurations directory (a path ending in "/"), opened without
// following a link; made first when missing and `create`. errno tells why nothing is held
// (ELOOP: a link, ENOTDIR: no directory).
UniqueFd openBackupDirectory(const QByteArray& configsDir, bool create);

// The highest number a backup gets within one second.
inline constexpr int kMaxBackupSeq = 9999;

// The backup name for a configuration file name, a timestamp and its number within the
// second (1: no suffix).
QByteArray backupFileName(QByteArrayView configFileName, QByteArrayView stamp, int seq);
// The same, appended to `out`.
void appendBackupFileName(QByteArray& out, QByteArrayView configFileName, QByteArrayView stamp, int seq);

struct BackupNameParts {
    QByteArrayView stamp; // "yyyy-mm-dd_hh-nn-ss", a real date and time
    int seq = 1;          // the "_N" suffix, 1 when there is none
};

// The parts of `fileName` when it is exactly a backup name of that configuration as
// backupFileName() makes them: the name, "_", a valid timestamp, an optional "_N" with N from 2
// to kMaxBackupSeq written without leading zeros, and ".txt". Anything else (another
// configuration's backup, a temporary file, a separator, a NUL) gives nothing.
std::optional<BackupNameParts> parseBackupFileName(QByteArrayView fileName, QByteArrayView configFileName);

// One backup of a configuration as listed.
struct ConfigBackup {
    char stampChars[19]; // "yyyy-mm-dd_hh-nn-ss", in place: ten thousand of them take no allocation
    int seq = 1;
    qint64 size = 0;

    QByteArrayView stamp() const { return QByteArrayView(stampChars, sizeof stampChars); }
};
