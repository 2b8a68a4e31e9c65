#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The per-user settings file: a text file in the registry export format holding one key,
// [HKEY_CURRENT_USER\Software\Orvex\VektanD_ConfHelper], with values such as
//   "ConfigsDir"="/home/op/configs"      (a string)
//   "MakeBackups"=dword:00000001          (a 32-bit number)
//   "Old"=hex(2):25,00,00,00              (an expandable string, read literally)
// Read as UTF-8, or UTF-16 with a byte-order mark as a registry editor saves it.
// Failures are AppErrors with the texts the settings load and save report.

QString settingsFilePath();

// The default configurations directory: the start-up directory + "/" + "configs".
QString defaultConfigsDir();
// The configurations directory that loading the settings will settle on: the stored one, or
// the default directory when none is stored or the settings cannot be read. Any thread.
QString configsDirInSettings();

class SettingsReader final {
public:
    // False when the file or the key's section is missing: nothing can be read then.
    bool open(const QString& path);
    // The same for the file's bytes.
    bool read(const QByteArray& bytes);

    // An absent or empty value reads as empty text; a value of another kind fails with
    // "Invalid data type for '<name>'".
    Result<QString> readString(const QString& name) const;
    // Read as the registry reads a number, into 4 bytes first: an absent value, or one whose
    // data is longer than 4 bytes (whatever its kind), fails with "Failed to get data for
    // '<name>'"; then a value of another kind with "Invalid data type for '<name>'".
    Result<bool> readBool(const QString& name) const;

private:
    enum class Kind { String, ExpandString, DWord, Other };
    struct Value {
        Kind kind = Kind::Other;
        QString text;       // String kinds
        QByteArray data;    // DWord
        qsizetype size = 0; // the data's length in bytes, as the registry would hold it
    };
    void parse(const QString& content);
    // The value a line's data (what follows its '=') stands for: of another kind when it
    // cannot be read.
    static Value valueOf(const QString& data);
    static Value quotedValue(const QString& data);
    static Value dwordValue(const QString& digits);
    static Value hexDataValue(QStringView kindDigits, QStringView byteList);

    QHash<QString, Value> values_; // names folded to lower case
};

class SettingsWriter final {
public:
    void setString(const QString& name, const QString& text);
    void setBool(const QString& name, bool on);
    // Replaces the file atomically, creating its directory first. When it cannot be
    // written, fails with "Failed to set data for '<first value>'".
    void commit(const QString& path) const;

private:
    QStringList names_;
    QStringList lines_;
};
