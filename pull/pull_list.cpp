/*
 * Turns the text of a pull list into entries of line number, address and configuration name, and
 * into problems for the lines that cannot be used. The parser cuts each line at its first blank
 * after the address, and the helpers above it judge the two halves. A helper returns an empty
 * string for a good value and the reason otherwise. A bad line ends only its own turn of the loop,
 * so one pass gathers the problems of the whole list.
 */
#include "pull/pull_list.h"

#include "common/file_name_text.h"
#include "config_store/backups.h"
#include "config_store/config_names.h"

#include <QHash>
#include <climits>

namespace {

namespace Texts {
const QString notUtf8 = QStringLiteral("строка не в кодировке UTF-8");
const QString noName = QStringLiteral("нет имени конфигурации после адреса");
const QString badHost = QStringLiteral("адрес «%1» не имя узла и не IPv4-адрес");
const QString badPort = QStringLiteral("порт «%1» не число от 1 до 65535");
const QString badName = QStringLiteral("«%1» не может быть именем конфигурации: пустое, «.», «..» или с «/» или «\\»");
const QString controlInName = QStringLiteral("в имени конфигурации управляющий символ");
const QString nameTooLong = QStringLiteral("имя конфигурации длиннее %1 байт в UTF-8");
const QString duplicate = QStringLiteral("имя «%1» уже дано в строке %2");
} // namespace Texts

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Letters, digits, "." and "-" (and "_", which some local names hold): a host name or an
// IPv4 address. Anything else ("/", "@", "[", a second ":") is a mistyped address.
bool isHostName(QStringView host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
                        u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

// Decimal digits only, 1 to 65535.
int portNumber(QStringView text)
{
    // Five digits at most keep the sum below at 99999 or less, so the int cannot overflow. Zero
    // doubles as the failure value because port 0 is refused anyway.
    if (text.isEmpty() || text.size() > 5)
        return 0;
    int port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        port = port * 10 + (c.unicode() - u'0');
    }
    return port <= 65535 ? port : 0;
}

// Why the address cannot be used; empty when it can, with `address` set to "host:port".
QString readAddress(QStringView text, QString& address)
{
    // The split is at the first colon, so "host:80:1" leaves "80:1" as the port, which
    // portNumber() refuses at its colon.
    const qsizetype colon = text.indexOf(u':');
    const QStringView host = colon < 0 ? text : text.first(colon);
    if (!isHostName(host))
        return Texts::badHost.arg(text);
    int port = 80;
    if (colon >= 0) {
        port = portNumber(text.sliced(colon + 1));
        if (port == 0)
            return Texts::badPort.arg(text.sliced(colon + 1));
    }
    // The port is written back from its number: "host" becomes "host:80" and "host:0080" becomes
    // "host:80" too.
    address = host.toString() + u':' + QString::number(port);
    return QString();
}

// Why the name cannot be a configuration's; empty when it can.
QString nameProblem(const QString& name)
{
    if (!isPlainConfigName(name))
        return Texts::badName.arg(name);
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return Texts::controlInName;
    // The file's name, extension included, must fit in one directory entry.
    const qsizetype longest = NAME_MAX - qsizetype(sizeof kConfigExtension - 1);
    if (name.toUtf8().size() > longest)
        return Texts::nameTooLong.arg(longest);
    return QString();
}

} // namespace

PullList parsePullList(const QByteArray& bytes)
{
    PullList list;
    QHash<QString, int> lineOfName;
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3); // a byte-order mark some editors write
    int number = 0;
    while (!rest.isEmpty()) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        const qsizetype newline = rest.indexOf('\n');
        QByteArrayView raw = newline < 0 ? rest : rest.first(newline);
        rest = newline < 0 ? QByteArrayView() : rest.sliced(newline + 1);
        if (raw.endsWith('\r'))
            raw.chop(1);

        const auto problem = [&](const QString& reason, const QString& text) {
            list.problems.push_back({number, reason, text});
        };
        // This must come before decoding: fromUtf8() would put replacement characters in place of
        // bad bytes and hide the damage.
        if (!isWellFormedUtf8(raw)) {
            problem(Texts::notUtf8, fileNameText(raw));
            continue;
        }
        const QString text = QString::fromUtf8(raw);
        qsizetype at = 0;
        while (at < text.size() && isBlank(text[at]))
            ++at;
        if (at == text.size() || text[at] == u'#')
            continue;
        qsizetype end = at;
        while (end < text.size() && !isBlank(text[end]))
            ++end;
        QString address;
        if (const QString why = readAddress(QStringView(text).sliced(at, end - at), address); !why.isEmpty()) {
            problem(why, text);
            continue;
        }
        // Blanks inside the name stay, those around it go.
        const QString name = QStringView(text).sliced(end).trimmed().toString();
        if (name.isEmpty()) {
            problem(Texts::noName, text);
            continue;
        }
        if (const QString why = nameProblem(name); !why.isEmpty()) {
            problem(why, text);
            continue;
        }
        if (const auto first = lineOfName.constFind(name); first != lineOfName.cend()) {
            // The two-argument arg() fills both places in one pass, so a "%2" inside the name is
            // left as it is.
            problem(Texts::duplicate.arg(name, QString::number(*first)), text);
            continue;
        }
        // Only accepted lines claim a name, so a line refused for its address does not block a
        // later one with the same name.
        lineOfName.insert(name, number);
        list.entries.push_back({number, address, name});
    }
    return list;
}
