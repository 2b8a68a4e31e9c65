#include "web_configurator/request_reader.h"

#include "common/whole_number.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr qsizetype kChunk = 64 * 1024;

bool isBlankOrControlOnly(const QByteArray& line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

QByteArray trimmedLeft(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return text.sliced(i).toByteArray();
}

} // namespace

SocketReader::Status SocketReader::fill()
{
    if (pos_ > 0 && pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, limits_.idleTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return Status::Closed; // idle too long, or the socket failed
    const qsizetype old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t n;
    do {
        n = ::recv(fd_, buffer_.data() + old, kChunk, 0);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + std::max<ssize_t>(n, 0));
    if (n <= 0)
        return Status::Closed;
    received_ += n;
    if (received_ > limits_.maxRequestBytes)
        return Status::TooLarge;
    return Status::Ok;
}

SocketReader::Status SocketReader::readLine(QByteArray& line)
{
    qsizetype searchFrom = pos_;
    for (;;) {
        const qsizetype lf = buffer_.indexOf('\n', searchFrom);
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > pos_ && buffer_[end - 1] == '\r')
                --end;
            line = buffer_.sliced(pos_, end - pos_);
            pos_ = lf + 1;
            return Status::Ok;
        }
        searchFrom = buffer_.size();
        const qsizetype consumed = pos_;
        // Keep the unread part at the front so the buffer does not grow with every line.
        if (pos_ > 0) {
            buffer_.remove(0, pos_);
            searchFrom -= consumed;
            pos_ = 0;
        }
        if (const Status s = fill(); s != Status::Ok)
            return s;
    }
}

SocketReader::Status SocketReader::readExactly(qint64 count, QByteArray& out)
{
    out.clear();
    out.reserve(qsizetype(count));
    for (;;) {
        const qsizetype take = qsizetype(std::min<qint64>(count - out.size(), buffer_.size() - pos_));
        out.append(buffer_.constData() + pos_, take);
        pos_ += take;
        if (out.size() == count)
            return Status::Ok;
        if (const Status s = fill(); s != Status::Ok)
            return s;
    }
}

SocketReader::Status SocketReader::readToClose(QByteArray& out)
{
    out = buffer_.mid(pos_);
    pos_ = buffer_.size();
    for (;;) {
        const Status s = fill();
        if (s == Status::Closed)
            break;
        if (s == Status::TooLarge)
            return s;
        out.append(buffer_.constData() + pos_, buffer_.size() - pos_);
        pos_ = buffer_.size();
    }
    return Status::Ok;
}

ReadOutcome readRequest(SocketReader& reader, HttpRequest& request)
{
    const auto outcome = [](SocketReader::Status s) {
        return s == SocketReader::Status::TooLarge ? ReadOutcome::TooLarge : ReadOutcome::Silent;
    };

    QByteArray line;
    if (const auto s = reader.readLine(line); s != SocketReader::Status::Ok)
        return outcome(s);
    const qsizetype lastBlank = line.lastIndexOf(' ');
    if (lastBlank < 0)
        return ReadOutcome::Silent;
    const QByteArray head = line.left(lastBlank);
    const qsizetype firstBlank = head.indexOf(' ');
    request.method = (firstBlank < 0 ? head : head.left(firstBlank)).toUpper();
    request.target = firstBlank < 0 ? QByteArray() : head.mid(firstBlank + 1);
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        return ReadOutcome::Silent;

    for (;;) {
        if (const auto s = reader.readLine(line); s != SocketReader::Status::Ok)
            return outcome(s);
        if (isBlankOrControlOnly(line))
            break;
        if ((line.startsWith(' ') || line.startsWith('\t')) && !request.headers.isEmpty()) {
            request.headers.last().second += ' ' + trimmedLeft(line);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            request.headers.append({line, QByteArray()});
        else
            request.headers.append({line.left(colon), trimmedLeft(QByteArrayView(line).sliced(colon + 1))});
    }

    const std::optional<int> length = parseWholeNumber(QByteArrayView(request.header("Content-Length")));
    if (length && *length >= 0) {
        if (reader.consumed() + *length > reader.limits().maxRequestBytes)
            return ReadOutcome::TooLarge;
        if (const auto s = reader.readExactly(*length, request.body); s != SocketReader::Status::Ok)
            return outcome(s);
    } else if (request.method == "POST") {
        if (const auto s = reader.readToClose(request.body); s != SocketReader::Status::Ok)
            return outcome(s);
    }

    const QByteArray authorization = request.header("Authorization");
    if (!authorization.isNull()) {
        const QByteArray scheme = authorization.left(authorization.indexOf(' ') < 0 ? authorization.size()
                                                                                    : authorization.indexOf(' '));
        if (scheme.compare("Basic", Qt::CaseInsensitive) != 0)
            return ReadOutcome::Silent;
    }
    return ReadOutcome::Request;
}
