#include "web_configurator/request_reader.h"

#include "common/text_lines.h"
#include "common/whole_number.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool isBlankOrControlOnly(const QByteArray& line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one parameter that comes in pieces: "+" is a blank, "%" with the two characters
// after it (fewer at the end of the parameter) the byte they give as a hexadecimal number, or
// nothing when they give 0 or are no such number. An escape may be split between pieces.
class PercentDecoder {
public:
    // Decodes `in` into `out`, which has room for in.size() bytes; returns the bytes written.
    qsizetype decode(QByteArrayView in, char* out)
    {
        char* o = out;
        const char* p = in.data();
        const char* const end = p + in.size();
        // The next "+" and "%" are looked up once each and kept until passed.
        const char* plus = findByte(p, end, '+');
        const char* percent = findByte(p, end, '%');
        while (p < end) {
            if (digits_ >= 0) {
                const int digit = hexValue(*p++);
                value_ = value_ < 0 || digit < 0 ? -1 : value_ * 16 + digit;
                if (++digits_ == 2)
                    closeEscape(o);
                continue;
            }
            // Either may have been taken as a digit of an escape.
            if (plus < p)
                plus = findByte(p, end, '+');
            if (percent < p)
                percent = findByte(p, end, '%');
            const char* const special = std::min(plus, percent);
            std::memcpy(o, p, size_t(special - p)); // plain bytes, a run at a time
            o += special - p;
            p = special;
            if (p == end)
                break;
            if (*p++ == '+') {
                *o++ = ' ';
            } else {
                digits_ = 0;
                value_ = 0;
            }
        }
        return o - out;
    }

    // True once an escape gave the byte 0, which is left out of the bytes written.
    bool gaveNul() const { return gaveNul_; }

    // At the end of the parameter: the byte of a "%X" left open there, if any (0 or 1 bytes).
    qsizetype finish(char* out)
    {
        char* o = out;
        if (digits_ == 1)
            closeEscape(o);
        digits_ = -1;
        return o - out;
    }

private:
    void closeEscape(char*& o)
    {
        if (value_ > 0)
            *o++ = char(value_);
        else if (value_ == 0)
            gaveNul_ = true;
        digits_ = -1;
    }

    int digits_ = -1; // characters after an open escape's "%" so far; -1 when none is open
    int value_ = 0;   // their value so far; -1 once one is no hexadecimal digit
    bool gaveNul_ = false;
};

constexpr qsizetype kDecodedPiece = qsizetype{64} * 1024;

} // namespace

std::optional<qint64> statedBodyLength(const HttpRequest& request)
{
    const std::optional<int> length = parseWholeNumber(QByteArrayView(request.header("Content-Length")));
    return length && *length >= 0 ? std::optional<qint64>(*length) : std::nullopt;
}

ReadOutcome readRequestHead(SocketReader& reader, HttpRequest& request)
{
    const auto outcome = [&reader](IoResult r) {
        if (r.status == IoStatus::TooLarge)
            return ReadOutcome::TooLarge;
        if (r.status == IoStatus::TimedOut && reader.pastDeadline() && reader.received() > 0)
            return ReadOutcome::TimedOut;
        return ReadOutcome::Silent;
    };

    QByteArray line;
    if (const IoResult r = reader.readLine(line); !r.ok())
        return outcome(r);
    const qsizetype lastBlank = line.lastIndexOf(' ');
    if (lastBlank < 0)
        return ReadOutcome::Silent;
    const QByteArray head = line.left(lastBlank);
    request.version = line.mid(lastBlank + 1);
    const qsizetype firstBlank = head.indexOf(' ');
    request.method = (firstBlank < 0 ? head : head.left(firstBlank)).toUpper();
    request.target = firstBlank < 0 ? QByteArray() : head.mid(firstBlank + 1);
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        return ReadOutcome::Silent;

    // The request line counts only toward the whole request's limit: a store sent in the query
    // may be far longer than any head.
    const qint64 headerStart = reader.consumed();
    for (;;) {
        if (const IoResult r = reader.readLine(line); !r.ok())
            return outcome(r);
        if (isBlankOrControlOnly(line))
            break;
        if (reader.consumed() - headerStart > SocketReader::kMaxHeadBytes)
            return ReadOutcome::TooLarge;
        addHeaderLine(request.headers, line, Continuation::OneBlank);
    }
    return ReadOutcome::Request;
}

RequestBody::RequestBody(SocketReader& reader, const HttpRequest& head) : reader_(reader)
{
    if (const std::optional<qint64> length = statedBodyLength(head)) {
        stated_ = *length;
        left_ = *length;
    } else {
        untilClose_ = head.method == "POST";
    }
}

ReadOutcome RequestBody::read(QByteArrayView& piece)
{
    piece = QByteArrayView();
    if (ended_)
        return *ended_;
    if (!untilClose_ && left_ == 0)
        return ReadOutcome::Request;
    const IoResult result = reader_.readSome(untilClose_ ? std::numeric_limits<qint64>::max() : left_, piece);
    switch (result.status) {
    case IoStatus::Ok:
        if (!untilClose_)
            left_ -= piece.size();
        return ReadOutcome::Request;
    case IoStatus::Closed:
        if (untilClose_) {
            untilClose_ = false; // the whole body: the peer closed after it
            return ReadOutcome::Request;
        }
        break;
    case IoStatus::TooLarge:
        ended_ = ReadOutcome::TooLarge;
        return *ended_;
    default:
        break;
    }
    ended_ = ReadOutcome::Silent;
    return *ended_;
}

ReadOutcome BodySource::drain()
{
    QByteArrayView piece;
    for (;;) {
        const ReadOutcome outcome = read(piece);
        if (outcome != ReadOutcome::Request || piece.isEmpty())
            return outcome;
    }
}

ParameterReader::ParameterReader(BodySource* body, QByteArray query)
    : body_(body), query_(std::move(query)), bodyDone_(body == nullptr)
{
}

bool ParameterReader::more()
{
    if (!piece_.isEmpty())
        return true;
    if (outcome_ != ReadOutcome::Request)
        return false;
    if (!bodyDone_) {
        outcome_ = body_->read(piece_);
        if (outcome_ != ReadOutcome::Request)
            return false;
        if (!piece_.isEmpty()) {
            bodyHadBytes_ = true;
            return true;
        }
        bodyDone_ = true;
    }
    if (tailTaken_)
        return false;
    tailTaken_ = true;
    if (!query_.isEmpty())
        tail_ = bodyHadBytes_ ? "\r\n" + query_ : query_;
    piece_ = tail_;
    return !piece_.isEmpty();
}

const QByteArray* ParameterReader::first()
{
    if (!firstRead_) {
        firstRead_ = true;
        // An empty text, or one that a NUL ends at once, has no parameters.
        if (more() && piece_.front() != '\0') {
            QByteArray parameter;
            place_ = Place::Between;
            next([&parameter](QByteArrayView piece) { parameter.append(piece); });
            first_ = std::move(parameter);
            firstHeldNul_ = lastHeldNul_;
        } else {
            place_ = Place::End;
        }
    }
    return first_ ? &*first_ : nullptr;
}

bool ParameterReader::hasMore()
{
    first();
    return place_ == Place::Between;
}

bool ParameterReader::next(QByteArray& parameter)
{
    parameter.clear();
    return next([&parameter](QByteArrayView piece) { parameter.append(piece); });
}

bool ParameterReader::next(const std::function<void(QByteArrayView)>& take)
{
    if (!hasMore())
        return false;
    place_ = Place::End; // unless an "&" ends this one
    lastHeldNul_ = false;
    PercentDecoder decoder;
    while (more()) {
        // The parameter ends at an "&"; the whole text at a NUL.
        const char* const begin = piece_.data();
        const char* const end = begin + piece_.size();
        const char* const stop = std::min(findByte(begin, end, '&'), findByte(begin, end, '\0'));
        for (const char* p = begin; p < stop;) {
            // Decoded bytes are never more than the bytes they come from.
            const qsizetype n = std::min<qsizetype>(stop - p, kDecodedPiece);
            if (decoded_.size() < n)
                decoded_.resize(n);
            take(QByteArrayView(decoded_.data(), decoder.decode(QByteArrayView(p, n), decoded_.data())));
            p += n;
        }
        if (stop == end) {
            piece_ = QByteArrayView();
            continue;
        }
        if (*stop == '&')
            place_ = Place::Between;
        else
            lastHeldNul_ = true; // a NUL byte ended the text inside this parameter
        piece_ = QByteArrayView(stop + 1, end);
        break;
    }
    char last;
    if (decoder.finish(&last) > 0)
        take(QByteArrayView(&last, 1));
    lastHeldNul_ = lastHeldNul_ || decoder.gaveNul();
    return true;
}

ReadOutcome ParameterReader::finish()
{
    place_ = Place::End;
    piece_ = QByteArrayView();
    if (outcome_ == ReadOutcome::Request && !bodyDone_) {
        outcome_ = body_->drain();
        bodyDone_ = true;
    }
    return outcome_;
}

QByteArrayList parameterList(const QByteArray& text)
{
    ParameterReader reader(text);
    return parameterList(reader);
}

QByteArrayList parameterList(ParameterReader& reader)
{
    QByteArrayList list;
    if (const QByteArray* first = reader.first()) {
        list.append(*first);
        for (QByteArray parameter; reader.next(parameter);)
            list.append(parameter);
    }
    return list;
}
