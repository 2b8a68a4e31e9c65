/*
 * Splits a URL by string searches alone into the host and port that ControllerClient connects to
 * and the target its request line names.
 */
#include "controller_link/controller_url.h"

#include "common/socket_errors.h"
#include "common/whole_number.h"

#include <optional>

Result<ControllerTarget> parseControllerUrl(const QString& url)
{
    QString text = url;
    text.replace(u'\\', u'/');
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    const QString afterScheme = scheme < 0 ? text : text.mid(scheme + 3);
    const qsizetype slash = afterScheme.indexOf(u'/');
    const QString authority = slash < 0 ? afterScheme : afterScheme.left(slash);
    const QString rest = slash < 0 ? QString() : afterScheme.mid(slash + 1);

    ControllerTarget target;
    const qsizetype colon = authority.indexOf(u':');
    target.host = colon < 0 ? authority : authority.left(colon);
    const QString portText = colon < 0 ? QString() : authority.mid(colon + 1);
    const std::optional<int> port = parseWholeNumber(QStringView(portText));
    // "host" and "host:80" both give port 80, but only the second may go over a kept connection.
    target.portIsNumber = port.has_value();
    target.port = port.value_or(80);
    if (target.host.isEmpty())
        return Failure{socketErrorMessage(11001, QStringLiteral("Host not found."))};
    // connectTo() narrows the port to 16 bits, where 65616 would turn into 80.
    if (target.port < 1 || target.port > 65535)
        return Failure{socketErrorMessage(
            10049, QStringLiteral("Port %1 is not a port number from 1 to 65535.").arg(portText.trimmed()))};

    // Without a "/" lastSlash is -1 and the path starts empty; "a/b/c.txt#x" ends as "/a/b/c.txt".
    const qsizetype lastSlash = rest.lastIndexOf(u'/');
    QString path = rest.left(lastSlash + 1);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    QString document = rest.mid(lastSlash + 1);
    const qsizetype hash = document.indexOf(u'#');
    if (hash >= 0)
        document.truncate(hash);
    target.requestTarget = (path + document).toUtf8();
    return target;
}
