#include "commands/settings_file.h"

#include "common/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <optional>

namespace {

const QString kSection = QStringLiteral("[HKEY_CURRENT_USER\\Software\\Orvex\\VektanD_ConfHelper]");

AppError failure(const char* what, const QString& name)
{
    return AppError(QString::fromLatin1(what).arg(name));
}

Failure unreadable(const char* what, const QString& name)
{
    return {QString::fromLatin1(what).arg(name), FailureKind::BadInput};
}

QString decodeFile(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool readQuoted(const QString& text, qsizetype& pos, QString& out)
{
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text[pos];
        if (c == u'"') {
            ++pos;
            return true;
        }
        if (c == u'\\' && pos + 1 < text.size())
            ++pos;
        out += text[pos];
    }
    return false;
}

bool readHexBytes(QStringView text, QByteArray& out)
{
    out.clear();
    for (QStringView piece : text.split(u',')) {
        piece = piece.trimmed();
        if (piece.isEmpty())
            continue;
        bool ok = false;
        const uint byte = piece.toUInt(&ok, 16);
        if (!ok || byte > 0xFF)
            return false;
        out.append(char(byte));
    }
    return true;
}

// "hex:" or "hex(<kind in hexadecimal>):" before a list of bytes.
const QRegularExpression& hexValue()
{
    static const QRegularExpression pattern(QStringLiteral("^hex(?:\\(([0-9a-fA-F]{1,8})\\))?:"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString utf16Text(const QByteArray& data)
{
    QString text = QStringDecoder(QStringDecoder::Utf16LE).decode(data);
    const qsizetype nul = text.indexOf(QChar(0));
    return nul >= 0 ? text.left(nul) : text;
}

// The lines of the file, with each long hex value that goes on over lines ending in a backslash
// joined into one.
QStringList joinContinuedLines(const QString& content)
{
    QStringList lines;
    QString pending;
    for (QStringView raw : QStringView(content).split(u'\n')) {
        QString line = raw.toString();
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!pending.isEmpty())
            line = pending + line.trimmed();
        pending.clear();
        if (line.endsWith(u'\\') && !line.trimmed().startsWith(u'[') && line.contains(QStringLiteral("=hex"))) {
            line.chop(1);
            pending = line;
            continue;
        }
        lines << line;
    }
    if (!pending.isEmpty())
        lines << pending;
    return lines;
}

// A line `"name"=data`.
struct Assignment {
    QString name;
    QString data; // trimmed
};

// Nothing when the line is no assignment, or its name is cut off: nothing to attach a value to.
std::optional<Assignment> assignmentIn(const QString& line)
{
    if (!line.startsWith(u'"'))
        return std::nullopt;
    Assignment assignment;
    qsizetype pos = 0;
    if (!readQuoted(line, pos, assignment.name))
        return std::nullopt;
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    if (pos >= line.size() || line[pos] != u'=')
        return std::nullopt;
    assignment.data = line.mid(pos + 1).trimmed();
    return assignment;
}

QString quoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

QString hexList(const QByteArray& data)
{
    QStringList bytes;
    for (const char b : data)
        bytes << QStringLiteral("%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0'));
    return bytes.join(u',');
}

} // namespace

QString settingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Orvex/VektanD_ConfHelper.reg");
}

bool SettingsReader::open(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        values_.clear();
        return false;
    }
    return read(file.readAll());
}

bool SettingsReader::read(const QByteArray& bytes)
{
    values_.clear();
    const QString content = decodeFile(bytes);
    bool found = false;
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.trimmed().compare(kSection, Qt::CaseInsensitive) == 0) {
            found = true;
            break;
        }
    }
    if (found)
        parse(content);
    return found;
}

void SettingsReader::parse(const QString& content)
{
    bool inKey = false;
    for (const QString& line : joinContinuedLines(content)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inKey = trimmed.compare(kSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        const std::optional<Assignment> assignment = inKey ? assignmentIn(trimmed) : std::nullopt;
        if (!assignment)
            continue;
        if (assignment->data == u'-')
            values_.remove(assignment->name.toLower());
        else
            values_.insert(assignment->name.toLower(), valueOf(assignment->data));
    }
}

SettingsReader::Value SettingsReader::valueOf(const QString& data)
{
    if (data.startsWith(u'"'))
        return quotedValue(data);
    if (data.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive))
        return dwordValue(data.mid(6));
    if (const QRegularExpressionMatch hex = hexValue().match(data); hex.hasMatch())
        return hexDataValue(hex.capturedView(1), QStringView(data).mid(hex.capturedLength()));
    return Value();
}

SettingsReader::Value SettingsReader::quotedValue(const QString& data)
{
    Value value;
    qsizetype p = 0;
    if (readQuoted(data, p, value.text) && data.mid(p).trimmed().isEmpty()) {
        value.kind = Kind::String;
        // One byte a character in the code page, and the closing NUL.
        value.size = qsizetype(value.text.toUcs4().size()) + 1;
        const qsizetype nul = value.text.indexOf(QChar(0));
        if (nul >= 0)
            value.text.truncate(nul);
    }
    return value;
}

SettingsReader::Value SettingsReader::dwordValue(const QString& digits)
{
    Value value;
    bool ok = false;
    const uint number = digits.toUInt(&ok, 16);
    if (ok && !digits.isEmpty() && digits.size() <= 8) {
        value.kind = Kind::DWord;
        value.data = QByteArray(4, '\0');
        for (int i = 0; i < 4; ++i)
            value.data[i] = char((number >> (8 * i)) & 0xFF);
        value.size = 4;
    }
    return value;
}

// "hex:" is binary data, "hex(N):" data of kind N; all but strings and numbers are of another
// kind, whatever their bytes.
SettingsReader::Value SettingsReader::hexDataValue(QStringView kindDigits, QStringView byteList)
{
    Value value;
    QByteArray bytes;
    if (!readHexBytes(byteList, bytes))
        return value;
    const uint type = kindDigits.isEmpty() ? 3 : kindDigits.toUInt(nullptr, 16);
    value.size = bytes.size();
    if (type == 1 || type == 2) {
        value.kind = type == 1 ? Kind::String : Kind::ExpandString;
        value.text = utf16Text(bytes);
        value.size = (bytes.size() + 1) / 2; // read as one byte a character
    } else if (type == 4) {
        value.kind = Kind::DWord;
        value.data = bytes;
    }
    return value;
}

Result<QString> SettingsReader::readString(const QString& name) const
{
    const auto it = values_.constFind(name.toLower());
    if (it == values_.constEnd())
        return QString();
    if (it->kind != Kind::String && it->kind != Kind::ExpandString)
        return unreadable("Invalid data type for '%1'", name);
    return it->text;
}

Result<bool> SettingsReader::readBool(const QString& name) const
{
    const auto it = values_.constFind(name.toLower());
    // The data is read into a number's 4 bytes before its kind is looked at.
    if (it == values_.constEnd() || it->size > 4)
        return unreadable("Failed to get data for '%1'", name);
    if (it->kind != Kind::DWord)
        return unreadable("Invalid data type for '%1'", name);
    return it->data.count('\0') != it->data.size();
}

void SettingsWriter::setString(const QString& name, const QString& text)
{
    names_ << name;
    // Line breaks cannot stand in a quoted value; such a text goes out in the hex form.
    if (text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0))) {
        QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        utf16.append(2, '\0');
        lines_ << quoted(name) + QStringLiteral("=hex(1):") + hexList(utf16);
    } else {
        lines_ << quoted(name) + u'=' + quoted(text);
    }
}

void SettingsWriter::setBool(const QString& name, bool on)
{
    names_ << name;
    lines_ << quoted(name) + QStringLiteral("=dword:") + (on ? QStringLiteral("00000001") : QStringLiteral("00000000"));
}

void SettingsWriter::commit(const QString& path) const
{
    const QString first = names_.isEmpty() ? QString() : names_.first();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failure("Failed to set data for '%1'", first);
    const QString content = QStringLiteral("Windows Registry Editor Version 5.00\n\n") + kSection + u'\n' +
                            lines_.join(u'\n') + QStringLiteral("\n\n");
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw failure("Failed to set data for '%1'", first);
}

QString defaultConfigsDir()
{
    // The start-up directory: the program never changes its current directory.
    return QDir::currentPath() + QStringLiteral("/configs");
}

QString configsDirInSettings()
{
    QString dir;
    SettingsReader key;
    // A value that cannot be read: loading the settings reports it; nothing is listed then.
    if (key.open(settingsFilePath()))
        dir = key.readString(QStringLiteral("ConfigsDir")).valueOr(QString());
    return dir.isEmpty() ? defaultConfigsDir() : dir;
}
