#pragma once

#include "common/result.h"
#include "common/unique_fd.h"
#include "config_store/config_names.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

class StoreSettings;
class ConfigStore;
class TextFile;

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

// A configuration's backups in "backup/" of the configurations directory: made, listed and
// opened with the store's paths and the backup switch as they are at the call. A view of the
// store (ConfigStore::backups()), kept no longer than the store; any thread, as the store.
class ConfigBackups final {
public:
    ConfigBackups(const ConfigStore& store, const StoreSettings& settings) : store_(store), settings_(settings) {}

    // Copies the file into "backup/" as name_yyyy-mm-dd_hh-nn-ss.txt when it exists and
    // backups are on, with the file's permission bits; never replaces an older backup. Done
    // when there is nothing to copy or backups are off. A backup that cannot be made whole
    // fails, with the reason for the person (store_failures.h), and leaves no partial file:
    // the caller must then leave the configuration as it is.
    Result<void> makeConfigFileBackup(const QString& name) const;
    // The same, when the file is still the one `expected` describes (else it fails): the backup
    // of the very file a save is about to replace.
    Result<void> makeConfigFileBackup(const QString& name, const struct stat* expected) const;

    // That configuration's backups in "backup/" (plain files, never links), newest first: by
    // timestamp, then by number within the second. Empty when there are none, no directory, or
    // something other than a directory (a file, a link) in its place. `name` must be a plain
    // name (no separator). Fails (with the errno text) only when backup/ is there but cannot be
    // read: no descriptor left, no access; a listing that failed must not read as "no backups".
    Result<std::vector<ConfigBackup>> listConfigBackups(const QString& name) const;
    // The path of one of that configuration's backups from the file name the listing gives
    // for it (the configuration's name as text, then the timestamp part); fails when the file
    // name is not one of that configuration's backup names. The file need not exist.
    Result<QByteArray> backupFilePath(const QString& name, const QString& backupName) const;
    // One of that configuration's backups opened to be sent, as the listing names it; neither
    // "backup/" nor the file is reached through a link. Nothing when the name is not one of
    // that configuration's backup names.
    std::unique_ptr<TextFile> openBackupText(const QString& name, const QString& backupName) const;

private:
    // The file name in "backup/" of the backup the listing names so, or nothing when that is
    // not one of this configuration's backup names.
    std::optional<QByteArray> backupFileNameOnDisk(const QString& name, const QString& backupName) const;

    const ConfigStore& store_;
    const StoreSettings& settings_;
};
