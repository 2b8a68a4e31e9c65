#pragma once

#include "config_store/config_names.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class AppState;

enum class ConfigFileStatus { NotFound, Empty, Found };

// Configuration files in the configurations directory: paths, listing, reading, saving and
// backups. Keeps no state of its own: every call reads the directory text and the backup
// switch from AppState, and the file system, at the moment it runs. Safe to use from any
// thread; concurrent access to one file is separated by the file locks, never by waiting.
class ConfigStore final {
public:
    explicit ConfigStore(const AppState& state) : state_(state) {}

    // The directory text followed by "/", even when it already ends with a separator.
    QString getConfigsDir() const;
    QString getConfigFileName(const QString& name) const;

    // The same paths as the file system spells them, for every file operation. A name listed
    // from a file name that is not UTF-8 (shown decoded as Windows-1251) maps back to that
    // file's own bytes while such a file is there and none spelt in UTF-8.
    QByteArray configsDirPath() const;
    static QByteArray configsDirPath(const QString& configsDir);
    QByteArray configFilePath(const QString& name) const;
    QByteArray fileNameBytes(const QString& name) const;

    // Names of the "*.txt" entries of the directory (files of every kind and directories),
    // last extension removed, in the order of their upper-cased names. Empty when nothing can
    // be listed.
    ConfigNameList configNameList() const;
    QStringList listConfigNames() const;

    // Backs up the old file, then replaces the file with text + CR LF (no CR LF added when
    // the text already ends with a line break). The old file stays whole unless the new one
    // is complete, and the new one keeps the old one's permission bits. False at once when
    // the file is in use or is not a plain file, and when anything fails.
    bool saveConfigTextToFile(const QString& name, const QByteArray& text) const;

    // Reads the file's text with line breaks in CR LF form. False with `text` untouched when
    // no ordinary file is there; false with "{}" (for an empty argument) when the file
    // cannot be opened or is held by a writer.
    bool fetchConfigTextFromFile(const QString& name, QByteArray& text) const;

    // Copies the file into "backup/" as name_yyyy-mm-dd_hh-nn-ss.txt when it exists and
    // backups are on, with the file's permission bits; never replaces an older backup.
    // Failures are silent.
    void makeConfigFileBackup(const QString& name) const;

    ConfigFileStatus configFileStatus(const QString& name) const;

    // Removes the temporary files that saves and backups cut short left in the directory
    // and its "backup/", once nobody writes them; nothing else.
    void removeLeftoverTempFiles() const;

private:
    const AppState& state_;
};

// True when an ordinary file (after following links) is at the path.
bool isOrdinaryFile(const QString& path);
bool isOrdinaryFile(const QByteArray& nativePath);

// Creates one directory level when it is missing; failures are silent.
void ensureDirectory(const QString& path);
void ensureDirectory(const QByteArray& nativePath);

// The current local time as "yyyy-mm-dd_hh-nn-ss".
QString backupTimestamp();

// Bytes as read from a file turned into configuration text: cut at the first NUL, every
// line break (CR, LF or CR LF) made CR LF, and a CR LF after the last line.
QByteArray configTextFromBytes(QByteArray bytes);
