#pragma once

#include "common/result.h"
#include "config_store/backups.h"
#include "config_store/config_names.h"
#include "config_store/store_settings.h"
#include "config_store/temp_files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

class TextFile;

enum class ConfigFileStatus { NotFound, Empty, Found };

// Why a configuration's text could not be fetched.
inline const QString kConfigFileMissing = QStringLiteral("No configuration file is there");
inline const QString kConfigFileUnreadable = QStringLiteral("The configuration file cannot be read");

// Configuration files in the configurations directory: paths, listing, reading, saving and
// backups. Keeps no state but its settings: every call reads the directory text and the
// backup switch, and the file system, at the moment it runs. Safe to use from any thread;
// concurrent access to one file is separated by the file locks, never by waiting.
class ConfigStore final {
public:
    ConfigStore() = default;
    Q_DISABLE_COPY_MOVE(ConfigStore)

    StoreSettings& settings() { return settings_; }
    const StoreSettings& settings() const { return settings_; }

    // Told after every save that placed a configuration's new text, on the thread that saved
    // (a web worker, the window's thread): it must not wait, and it queues whatever it does
    // elsewhere. Set once, before any thread but the setter's uses the store.
    void setChangeListener(std::function<void()> listener) { changeListener_ = std::move(listener); }
    void configChanged() const
    {
        if (changeListener_)
            changeListener_();
    }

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
    // the text already ends with a line break): a ConfigSave given the text in one piece.
    // Fails with the reason (store_failures.h) and leaves the old file as it was.
    Result<void> saveConfigTextToFile(const QString& name, const QByteArray& text) const;

    // How the configuration's file stands against a save of `text`: it holds exactly the bytes
    // the save would leave (nothing to save), something else, or nothing is there (the save
    // would make a new configuration). A file that cannot be read counts as different.
    enum class SavedText { Same, Different, NoFile };
    SavedText compareWithSavedText(const QString& name, QByteArrayView text) const;

    // The file opened for its text to be sent: measured, and held only when small. The
    // reading of fetchConfigTextFromFile, whose outcomes its status gives.
    std::unique_ptr<TextFile> openConfigText(const QString& name) const;

    // The file's text with line breaks in CR LF form, "{}" for a file without any. Fails with
    // kConfigFileMissing when no ordinary file is there, with kConfigFileUnreadable when the
    // file cannot be opened or read or is held by a writer.
    Result<QByteArray> fetchConfigTextFromFile(const QString& name) const;
    // The same for the file at a path: a configuration's or a backup's.
    static Result<QByteArray> fetchConfigTextFromPath(const QByteArray& nativePath);

    // The configuration's backups, through this store's paths and the backup switch.
    ConfigBackups backups() const { return ConfigBackups(*this, settings_); }

    ConfigFileStatus configFileStatus(const QString& name) const;

    // Whether the configuration's file is a link that leads out of the configurations
    // directory (followed to its end, the file it names lies elsewhere, or nowhere that can be
    // told). The web side neither reads nor writes through such a link: in a directory others
    // can write to, a link is how someone would reach this user's other files. A file that is
    // no link, or a link to a file in the directory or below it, is not.
    bool leadsOutOfConfigsDir(const QString& name) const;

    // Removes the temporary files that saves and backups cut short left in the directory
    // and its "backup/", once nobody writes them; nothing else.
    void removeLeftoverTempFiles() const;

private:
    StoreSettings settings_;
    std::function<void()> changeListener_;
};

// A save of a text that comes in pieces (a store from the browser is written as it arrives)
// into a temporary file beside the configuration. commit() ends the text with CR LF unless it
// already ends with a line break, backs up the old file and puts the new one in its place,
// keeping the old one's permission bits. Until then the old file stays as it was, and a save
// that is not committed, or fails, leaves no temporary file. The configuration's own file is
// locked only while it is replaced: a reader or writer holding it then makes the save fail
// at once, and a slow upload shuts nobody out. Only a plain file is saved over; anything else
// fails the save before anything is written or copied. One thread.
class ConfigSave final {
public:
    ConfigSave(const ConfigStore& store, const QString& name);
    ConfigSave(const ConfigSave&) = delete;
    ConfigSave& operator=(const ConfigSave&) = delete;

    // The next bytes of the text, as they are. False once anything has failed: nothing more
    // is written then, and commit() gives the reason (the sender need not stop to learn it).
    bool write(QByteArrayView piece);
    // Done when the text is in the configuration's place; else the reason, for the person
    // (store_failures.h), and the old file is as it was.
    Result<void> commit();

private:
    Result<void> fail(Failure failure) const;

    const ConfigStore& store_;
    QString name_;
    QByteArray path_; // the file that is replaced (a link's target)
    std::optional<TempFile> file_;
    bool ok_ = false;
    bool plain_ = true; // nothing but a plain file (or nothing) is in the configuration's place
    char last_ = 0;     // the text's last byte so far
};

// What a save writes after a text whose last byte is `last` (0: an empty text): CR LF, or
// nothing when the text already ends with a line break.
QByteArrayView lineEndAfter(char last);

// True when an ordinary file (after following links) is at the path.
bool isOrdinaryFile(const QByteArray& nativePath);

// Creates one directory level when it is missing; failures are silent.
void ensureDirectory(const QByteArray& nativePath);

// The current local time as "yyyy-mm-dd_hh-nn-ss".
QString backupTimestamp();
