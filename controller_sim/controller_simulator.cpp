/*
 * Plays a set of controllers over HTTP on the loopback address, each with its own port, serial and
 * configuration text. start() builds the controllers, loads their texts, opens their ports and
 * only then starts the acceptor thread, which gives each accepted connection a thread of its own.
 * Such a thread either swallows what it is sent or loops through reading a request, waiting out
 * the delay and answering. The threads share wakeFd_, which stop() writes once to end their waits,
 * while a mutex per controller guards its configuration and connectionsMutex_ guards the list of
 * connections.
 */
#include "controller_sim/controller_simulator.h"

#include "common/http_headers.h"
#include "common/socket_io.h"
#include "controller_sim/sample_config.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace {

constexpr int kIdleMs = 120000;    // a kept-open connection with nothing more to say ends then
constexpr int kSendWaitMs = 30000; // a peer that takes nothing for this long is dropped
// The largest request body taken; a longer stated length is refused with 413 before any of the
// body is read.
constexpr qint64 kMaxBodyBytes = 64LL * 1024 * 1024;
constexpr qsizetype kChunkBytes = 1024;

// Content-Length counts the bytes of the body, not its characters, so a client on a kept
// connection knows where this reply ends.
QByteArray reply(int status, const QByteArray& reason, const QByteArray& body, bool close)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    return head + "\r\n" + body;
}

QString errnoText(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("порт уже занят");
    case EACCES:
        return QStringLiteral("нет прав (порты меньше 1024 открывает только администратор)");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("слишком много открытых файлов");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// False covers a peer that has gone, a send that timed out and a stop alike; callers need no
// difference, as the connection ends in each case.
bool sent(int fd, const QByteArray& bytes, int wakeFd)
{
    return sendAllBytes(fd, bytes, kSendWaitMs, wakeFd).ok();
}

// How reading a request ended: with the request whole, with nothing to answer (the peer went,
// or the simulator stops), or at a body the simulator does not take.
enum class Reading { Whole, Ended, TooLarge, LengthRequired };

// The reply to a body not taken; the connection closes after it.
QByteArray refusalOf(Reading reading)
{
    if (reading == Reading::TooLarge)
        return reply(413, "Payload Too Large", "413 Payload Too Large", true);
    return reply(411, "Length Required", "411 Length Required", true);
}

// A text in chunks of kChunkBytes, then the last, empty chunk.
bool sentChunked(int fd, const QByteArray& text, bool close, int wakeFd)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Transfer-Encoding: chunked\r\n";
    if (close)
        head += "Connection: close\r\n";
    if (!sent(fd, head + "\r\n", wakeFd))
        return false;
    // Sizes are hexadecimal: a text of 2500 bytes goes out as chunks "400", "400" and "1c4" (1024,
    // 1024 and 452). An empty text skips the loop, since a chunk of size 0 would already end the
    // body.
    for (qsizetype at = 0; at < text.size(); at += kChunkBytes) {
        const QByteArray piece = text.mid(at, kChunkBytes);
        if (!sent(fd, QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n", wakeFd))
            return false;
    }
    return sent(fd, "0\r\n\r\n", wakeFd);
}

} // namespace

ControllerSimulator::ControllerSimulator(SimOptions options) : options_(std::move(options)) {}

ControllerSimulator::~ControllerSimulator()
{
    stop();
}

// Number 7 gives "VD-000007"; a number of more than six digits is kept whole.
QByteArray ControllerSimulator::serialFor(int number)
{
    return "VD-" + QByteArray::number(number).rightJustified(6, '0');
}

// The index counts from 0, so controller number 1 is index 0; it must name an existing controller,
// as nothing checks it. The text is copied under the lock, so a write running on a connection
// thread cannot change it midway.
QByteArray ControllerSimulator::configuration(int index) const
{
    const Controller& c = *controllers_[size_t(index)];
    const std::lock_guard lock(c.mutex);
    return c.configuration;
}

// An empty result means that configurations are kept in memory only; otherwise index 0 gives
// "VD-000001.txt" in the state directory.
QString ControllerSimulator::stateFile(int index) const
{
    if (options_.stateDir.isEmpty())
        return QString();
    return options_.stateDir + u'/' + QString::fromLatin1(controllers_[size_t(index)]->serial) + QStringLiteral(".txt");
}

// Does nothing when already running. A failure on the way leaves running_ false, so stop() then
// has no thread to join.
Result<void> ControllerSimulator::start()
{
    if (running_)
        return {};
    // Made anew for each start: stop() leaves the old one readable, and with it the new acceptor
    // would end at once.
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_)
        return Failure{QStringLiteral("не удалось создать eventfd: %1").arg(errnoText(errno))};
    // The connection threads hold references into this list, so it may change only while none of
    // them runs; the running_ check above and the joins in stop() see to that.
    controllers_.clear();
    for (int number = 1; number <= options_.count; ++number) {
        auto c = std::make_unique<Controller>();
        c->number = number;
        c->serial = serialFor(number);
        controllers_.push_back(std::move(c));
    }
    if (Result<void> loaded = loadConfigurations(); !loaded)
        return loaded;
    if (Result<void> opened = openPorts(); !opened)
        return opened;
    running_ = true;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return {};
}

// Runs before any thread exists, so the configurations are set without taking their locks.
Result<void> ControllerSimulator::loadConfigurations()
{
    QByteArray given;
    if (!options_.configFile.isEmpty()) {
        QFile file(options_.configFile);
        if (!file.open(QIODevice::ReadOnly))
            return Failure{
                QStringLiteral("не удалось прочитать --config «%1»: %2").arg(options_.configFile, file.errorString())};
        given = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return Failure{
                QStringLiteral("не удалось прочитать --config «%1»: %2").arg(options_.configFile, file.errorString())};
    }
    if (!options_.stateDir.isEmpty() && !QDir().mkpath(options_.stateDir))
        return Failure{QStringLiteral("не удалось создать каталог --state «%1»").arg(options_.stateDir)};
    for (size_t i = 0; i < controllers_.size(); ++i) {
        Controller& c = *controllers_[i];
        // replace() changes the array it is called on, so each controller works on its own copy
        // and "{serial}" is still there for the next one.
        if (!options_.configFile.isEmpty())
            c.configuration = QByteArray(given).replace("{serial}", c.serial);
        else
            c.configuration = sampleConfiguration(c.number, c.serial);
        // A text kept from an earlier write wins over both the given file and the sample.
        const QString kept = stateFile(int(i));
        if (kept.isEmpty() || !QFile::exists(kept))
            continue;
        QFile file(kept);
        if (!file.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("не удалось прочитать «%1»: %2").arg(kept, file.errorString())};
        c.configuration = file.readAll();
    }
    return {};
}

Result<void> ControllerSimulator::openPorts()
{
    for (auto& c : controllers_) {
        // Ports follow on from the first: with port 8080, controller 3 listens on 8082. Port 0
        // stays 0 for all of them, and the system picks a free one for each.
        const int wanted = options_.port == 0 ? 0 : options_.port + c->number - 1;
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            return Failure{QStringLiteral("не удалось создать сокет: %1").arg(errnoText(errno))};
        // Lets a restart bind the same port while connections of the last run still linger in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(wanted));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), 128) != 0)
            return Failure{QStringLiteral("не удалось открыть порт 127.0.0.1:%1 для %2: %3")
                               .arg(wanted)
                               .arg(QString::fromLatin1(c->serial), errnoText(errno))};
        // Reads back the port really bound, which is the only way to learn it when 0 was asked
        // for.
        socklen_t length = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        c->port = ntohs(address.sin_port);
        c->listenFd = std::move(fd);
    }
    return {};
}

// The order matters: once the acceptor is joined no connection can be added, so the reaping that
// follows catches them all, and the listening sockets close only when nobody polls them any more.
void ControllerSimulator::stop()
{
    if (!running_)
        return;
    // Nobody reads the eventfd back, so this single write wakes the acceptor and every connection
    // thread, including one that starts to wait only later.
    const quint64 one = 1;
    while (::write(wakeFd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    reapConnections(true);
    for (auto& c : controllers_)
        c->listenFd.reset();
    running_ = false;
}

void ControllerSimulator::acceptLoop()
{
    std::vector<pollfd> watched;
    // The wake descriptor takes slot 0, so slot i belongs to controllers_[i - 1].
    watched.push_back({wakeFd_.get(), POLLIN, 0});
    for (auto& c : controllers_)
        watched.push_back({c->listenFd.get(), POLLIN, 0});
    for (;;) {
        // The timeout of one second lets finished connection threads be joined even when no new
        // connection comes.
        const int ready = ::poll(watched.data(), nfds_t(watched.size()), 1000);
        if (ready < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0)
            return;
        // An interrupted poll() does not refresh revents, so the slots are looked at only when
        // ready is positive.
        for (size_t i = 1; i < watched.size() && ready > 0; ++i) {
            if (watched[i].revents == 0)
                continue;
            // Takes every connection that is waiting; this ends only because the listening sockets
            // are non-blocking, so accept4() fails instead of waiting when none is left.
            for (;;) {
                UniqueFd fd(::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!fd)
                    break; // EAGAIN: all taken; anything else: tried again at the next poll
                startConnection(*controllers_[i - 1], std::move(fd));
            }
        }
        reapConnections(false);
    }
}

void ControllerSimulator::startConnection(Controller& controller, UniqueFd fd)
{
    const std::lock_guard lock(connectionsMutex_);
    // The thread keeps a reference to this element, which stays valid because a std::list never
    // moves its elements, not even when they are spliced into another list.
    Connection& connection = connections_.emplace_back();
    try {
        connection.thread = std::thread([this, &controller, &connection, owned = std::move(fd)]() mutable {
            // Controllers are numbered from 1, so a value of 0 makes none of them silent.
            if (controller.number == options_.silent)
                stayMute(owned.get());
            else
                serve(controller, owned.get());
            owned.reset();
            // Set last, after the socket is closed: the thread touches nothing of the connection
            // afterwards, so joining it then hardly waits.
            connection.done = true;
        });
    } catch (const std::system_error&) {
        connections_.pop_back(); // no thread for it: the connection closes unanswered
    }
}

// With `all` it also takes connections still being served and waits for them, so stop() must have
// written wakeFd_ first.
void ControllerSimulator::reapConnections(bool all)
{
    // Finished connections are moved here under the lock and joined after it is released, so the
    // lock is never held while a thread winds down.
    std::list<Connection> finished;
    {
        const std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, after which `it` would step through the other list.
            const auto next = std::next(it);
            if (all || it->done)
                finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (Connection& c : finished)
        c.thread.join();
}

// True once the delay has passed, false when the simulator stops meanwhile; the request then goes
// unanswered.
bool ControllerSimulator::waitLatency()
{
    if (options_.latencyMs <= 0)
        return true;
    pollfd p{wakeFd_.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.latencyMs);
    for (;;) {
        // Rounded up: the reply never comes before the whole delay has passed.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        // Nothing but the wake descriptor is watched, so a positive result means a stop. After a
        // timeout or an interruption the loop works out the remaining time afresh.
        const int r = ::poll(&p, 1, int(left));
        if (r > 0)
            return false;
    }
}

// Takes in and drops whatever the peer sends. A read timeout does not end it, so the connection
// stays open without a reply until the peer goes or the simulator stops, and it is the client's
// own timeout that runs out.
void ControllerSimulator::stayMute(int fd)
{
    SocketReader reader(fd, kIdleMs, std::numeric_limits<qint64>::max(), wakeFd_.get());
    QByteArrayView piece;
    for (;;) {
        const IoResult r = reader.readSome(qint64{64} * 1024, piece);
        if (!r.ok() && r.status != IoStatus::TimedOut)
            return;
    }
}

// One request as read off a connection.
struct ControllerSimulator::Request {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    HeaderList headers;
    QByteArray body;

    Reading read(SocketReader& reader);
    // Only a GET of HTTP/1.1 keeps its connection for the next request, unless it asks to
    // close it.
    bool keepsOpen() const
    {
        return method == "GET" && version == "HTTP/1.1" &&
               findHeader(headers, "Connection").trimmed().compare("close", Qt::CaseInsensitive) != 0;
    }

private:
    // The request line, past stray line breaks between requests, and the header lines.
    bool readHead(SocketReader& reader);
    // The body by its Content-Length; a body framed otherwise is not taken.
    Reading readBody(SocketReader& reader);
};

Reading ControllerSimulator::Request::read(SocketReader& reader)
{
    if (!readHead(reader))
        return Reading::Ended;
    return readBody(reader);
}

bool ControllerSimulator::Request::readHead(SocketReader& reader)
{
    QByteArray requestLine;
    // A failed read here is also the normal end of a kept connection: the client closed it, or
    // sent nothing for kIdleMs.
    do {
        if (!reader.readLine(requestLine).ok())
            return false;
    } while (requestLine.isEmpty());
    for (;;) {
        QByteArray line;
        if (!reader.readLine(line).ok())
            return false;
        if (line.isEmpty())
            break;
        addHeaderLine(headers, line, Continuation::OneBlank);
    }
    const QByteArrayList words = requestLine.split(' ');
    // value() gives an empty array for a missing word, so a line of just "GET" leaves target and
    // version empty; such a request gets 404 and its connection is not kept.
    method = words.value(0);
    target = words.value(1);
    version = words.value(2);
    return true;
}

Reading ControllerSimulator::Request::readBody(SocketReader& reader)
{
    const QByteArray lengthText = findHeader(headers, "Content-Length").trimmed();
    // With neither header the request has no body and is whole as it stands, as a plain GET is.
    if (lengthText.isNull())
        return findHeader(headers, "Transfer-Encoding").isNull() ? Reading::Whole : Reading::LengthRequired;
    bool ok = false;
    const qint64 length = lengthText.toLongLong(&ok);
    // A length that is no number or is negative gets the same refusal as one over the limit.
    if (!ok || length < 0 || length > kMaxBodyBytes)
        return Reading::TooLarge;
    return reader.readExactly(length, body).ok() ? Reading::Whole : Reading::Ended;
}

void ControllerSimulator::serve(Controller& controller, int fd)
{
    const int wake = wakeFd_.get();
    // One reader lasts for the whole connection, so its own limit is set as high as it goes;
    // kMaxBodyBytes bounds each body instead.
    SocketReader reader(fd, kIdleMs, std::numeric_limits<qint64>::max(), wake);
    // Sends small pieces at once, rather than holding them back until earlier ones are
    // acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (;;) {
        // A fresh request each time round, so no header or body of the last one carries over.
        Request request;
        const Reading reading = request.read(reader);
        if (reading == Reading::Ended)
            return;
        if (reading != Reading::Whole) {
            sent(fd, refusalOf(reading), wake);
            return;
        }
        const bool keepAlive = request.keepsOpen();
        if (!waitLatency() || !answer(controller, request, keepAlive, fd))
            return;
        if (!keepAlive) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
    }
}

// Tells serve() whether to go on. False does not have to mean a failure: after a write the reply
// is sent and the sending side already shut, so serve() has nothing left to do.
bool ControllerSimulator::answer(Controller& controller, const Request& request, bool keepAlive, int fd)
{
    const int wake = wakeFd_.get();
    if (request.method == "GET" && request.target == "/?GTA_V") {
        const QByteArray identity =
            controller.serial + ';' + kProgramVersion + ';' + kWebVersion + ';' + kLoaderVersion;
        return sent(fd, reply(200, "OK", identity, !keepAlive), wake);
    }
    if (request.method == "GET" && request.target == "/?GTA_G")
        return sendConfiguration(controller, keepAlive, fd);
    if (request.method == "POST" && request.target == "/" && request.body.startsWith("conf=")) {
        // Drops the five characters of "conf="; the rest is the configuration.
        answerWrite(controller, request.body.mid(5), fd);
        return false;
    }
    return sent(fd, reply(404, "Not Found", "404 Not Found", !keepAlive), wake);
}

bool ControllerSimulator::sendConfiguration(const Controller& controller, bool keepAlive, int fd)
{
    // The text is copied under the lock and sent without it, so a slow peer holds up no write, and
    // a write during the send does not mix old and new text in one reply.
    QByteArray text;
    {
        const std::lock_guard lock(controller.mutex);
        text = controller.configuration;
    }
    if (options_.chunked)
        return sentChunked(fd, text, !keepAlive, wakeFd_.get());
    return sent(fd, reply(200, "OK", text, !keepAlive), wakeFd_.get());
}

void ControllerSimulator::answerWrite(Controller& controller, QByteArray text, int fd)
{
    // Takes off a single line break, the one a client adds after its last line: "a\r\nb\r\n" is
    // stored as "a\r\nb", while an empty line before it is kept.
    if (text.endsWith("\r\n"))
        text.chop(2);
    const Result<void> stored = storeConfiguration(controller, text);
    // The outcome of the send is not looked at: the connection closes either way, and a stored
    // configuration stays stored even if the client never gets the reply.
    sent(fd, stored ? reply(200, "OK", "OK", true) : reply(500, "Internal Server Error", stored.error().toUtf8(), true),
         wakeFd_.get());
    ::shutdown(fd, SHUT_WR);
}

Result<void> ControllerSimulator::storeConfiguration(Controller& controller, const QByteArray& text)
{
    // Held over the file write too, so two writes to one controller come one after the other and
    // the file and the memory end up with the same text.
    const std::lock_guard lock(controller.mutex);
    if (!options_.stateDir.isEmpty()) {
        // Written beside the old file and renamed over it: a stop mid-write leaves the old
        // configuration whole.
        QSaveFile file(options_.stateDir + u'/' + QString::fromLatin1(controller.serial) + QStringLiteral(".txt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            return Failure{QStringLiteral("configuration not stored: ") + file.errorString()};
    }
    // Reached only once the file is in place, so a failed write leaves the old text in memory as
    // well.
    controller.configuration = text;
    return {};
}
