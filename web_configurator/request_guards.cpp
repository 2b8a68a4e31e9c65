#include "web_configurator/request_guards.h"

#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"

#include "common/whole_number.h"

namespace {

const QByteArray kLocalHosts[] = {"localhost", "localhost.", "127.0.0.1", "[::1]"};

// No Authorization, or one of the Basic scheme; any other asks for more than this server does.
bool hasAcceptedAuthorization(const HttpRequest& request)
{
    const QByteArray authorization = request.header("Authorization");
    if (authorization.isNull())
        return true;
    const qsizetype blank = authorization.indexOf(' ');
    return authorization.left(blank < 0 ? authorization.size() : blank).compare("Basic", Qt::CaseInsensitive) == 0;
}

// A Host header this server answers: a loopback name of kLocalHosts, with any port and in any
// case; no Host header at all is accepted too. Any other name may be one an attacker's DNS
// points at 127.0.0.1.
bool isLocalHostHeader(const QByteArray& host)
{
    if (host.isNull())
        return true;
    QByteArray name = host.trimmed();
    // Cut the port: after "]" for an IPv6 literal, else after the last ":".
    const qsizetype bracket = name.lastIndexOf(']');
    const qsizetype colon = name.lastIndexOf(':');
    if (colon > bracket) {
        const QByteArray port = name.mid(colon + 1);
        for (const char c : port)
            if (c < '0' || c > '9')
                return false;
        name.truncate(colon);
    }
    for (const QByteArray& local : kLocalHosts)
        if (name.compare(local, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Sent from a page of another site, or of another origin than this server's own page:
// "http://", a loopback name, and ":" with the listening port unless that is 80.
bool isCrossSiteRequest(const HttpRequest& request, quint16 port)
{
    const QByteArray site = request.header("Sec-Fetch-Site").trimmed();
    if (site.compare("cross-site", Qt::CaseInsensitive) == 0 || site.compare("same-site", Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray origin = request.header("Origin");
    if (origin.isNull())
        return false;
    const QByteArray portPart = port == 80 ? QByteArray() : ':' + QByteArray::number(port);
    for (const QByteArray& local : kLocalHosts)
        if (origin.trimmed().compare("http://" + local + portPart, Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

// A client that holds its body back until it is asked.
bool waitsToBeAsked(const HttpRequest& head, const std::optional<qint64>& length)
{
    return length && *length > 0 && head.version == "HTTP/1.1" &&
           head.header("Expect").trimmed().compare("100-continue", Qt::CaseInsensitive) == 0;
}

// How many header lines of that name the head holds.
int headerLines(const HttpRequest& head, QByteArrayView name)
{
    int lines = 0;
    for (const auto& header : head.headers)
        lines += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return lines;
}

// Whether every Content-Length the head states (a line may list several, "24, 24") says the
// same: the same number however it is written, or the same text where it is none.
bool lengthsAgree(const HttpRequest& head)
{
    std::optional<QByteArray> first;
    for (const auto& [name, value] : head.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& item : value.split(',')) {
            const QByteArray text = item.trimmed();
            const std::optional<int> number = parseWholeNumber(QByteArrayView(text));
            const QByteArray key = number ? QByteArray::number(*number) : text;
            if (!first)
                first = key;
            else if (key != *first)
                return false;
        }
    }
    return true;
}

GuardAnswer refused(int status, Refusal::When when)
{
    return {Refusal{status, when}, false};
}

} // namespace

QByteArray Refusal::response() const
{
    if (status == 0)
        return QByteArray();
    HttpResponse response;
    setNoCacheHeaders(response);
    response.setStatus(status);
    if (status == 405)
        response.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, POST"));
    response.setBody(QByteArray::number(status) + ' ' + reasonFor(status));
    ByteSink bytes;
    response.write(bytes);
    return bytes.bytes;
}

GuardAnswer guardRequest(const HttpRequest& head, const FirstParameter& first, const GuardFacts& facts)
{
    using When = Refusal::When;

    // The connection's owner, before any other guard: a process of another user of this machine
    // reaches 127.0.0.1 too, and this port reads and writes this user's files.
    if (!facts.fromOwner)
        return refused(403, When::AfterTheRest);

    // The head alone.
    // Lengths that disagree leave the body's end unknown: whichever one is taken, the other
    // side may mean a cut text or a second request.
    if (!lengthsAgree(head))
        return refused(400, When::AtOnce);
    const std::optional<qint64> length = statedBodyLength(head);
    if (length && facts.headBytes + *length > facts.maxRequestBytes)
        return refused(413, When::AtOnce);
    // No transfer coding is read here: such a body's end cannot be told, so the request is
    // answered now rather than left to run into the idle limit or be read as something else.
    if (!head.header("Transfer-Encoding").isNull())
        return refused(411, When::AtOnce);
    if (!hasAcceptedAuthorization(head))
        return refused(0, When::AfterTheRest);
    // Two Host lines name two hosts: which one the guard looked at is no answer.
    if (headerLines(head, "Host") > 1)
        return refused(400, When::AfterTheRest);
    if (!isLocalHostHeader(head.header("Host")))
        return refused(403, When::AfterTheRest);
    const bool crossSite = isCrossSiteRequest(head, facts.port);
    // A client that waits to be asked for its body (curl does so for large ones) is asked once
    // the head is accepted; whether a head from another site is refused depends on its first
    // parameter, so it is not asked.
    if (!first.read)
        return {std::nullopt, !crossSite && waitsToBeAsked(head, length)};

    // With the first parameter.
    if (!first.value)
        return {};
    // A POST without a stated length ends where the peer closes, and a client that breaks off
    // halfway closes too: such a body cannot be told from a whole one, so it is never stored.
    // Reads may still come that way.
    if (head.method == "POST" && !length && RequestHandler::isStoreParameter(*first.value))
        return refused(411, When::AtOnce);
    // A HEAD asks for an answer's head and changes nothing: a store in one is not done.
    if (head.method == "HEAD" && RequestHandler::isStoreParameter(*first.value))
        return refused(405, When::AfterTheRest);
    if (crossSite && RequestHandler::isCommandParameter(*first.value))
        return refused(403, When::AfterTheRest);
    return {};
}
