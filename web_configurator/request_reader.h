#pragma once

#include "common/socket_io.h"
#include "web_configurator/http_message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <optional>

// Limits that keep a hostile or stuck peer from taking memory or a worker for ever.
struct ServerLimits {
    qint64 maxRequestBytes = 64LL * 1024 * 1024; // request line, headers and body together
    int idleTimeoutMs = 30000;                   // without a byte from the peer
    // From the connection's start to the end of its head, however the bytes trickle in: a
    // peer that sends a byte now and then cannot hold a worker for ever.
    int headTimeoutMs = 30000;
    // Connections served at once; more wait in the listen queue. A connection holds its socket
    // and, while it reads or stores, up to four files (the text, the temporary file, a backup
    // and its directory): 128 of them stay under 640 descriptors, well inside even the 1024 a
    // session often starts with, with room for the window and the controller link. One user's
    // browser opens six connections to a host at most.
    int maxConnections = 128;
};

// How reading a request ended.
enum class ReadOutcome {
    Request,  // a whole request to answer
    Silent,   // close with nothing sent (bad request line, other method, early close, silence)
    TooLarge, // answer 413
    TimedOut, // answer 408: the head began but was not whole within its time (readRequestHead only)
};

// Reads the request line and the header lines. TooLarge when the bytes received run past the
// whole request's limit before the head ends, or the header lines past
// SocketReader::kMaxHeadBytes: reading stops there. TimedOut when the reader's deadline came
// after some of the head but before its end (a peer that sent nothing at all is Silent). A
// stated length is judged by the guards.
ReadOutcome readRequestHead(SocketReader& reader, HttpRequest& request);

// The body length the head states: its (first) Content-Length when that is a whole number of 0
// or more; none otherwise.
std::optional<qint64> statedBodyLength(const HttpRequest& request);

// The bytes of a request's body as they come.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The next bytes (valid until the next read), empty at the end of the body; Silent or
    // TooLarge when the request ends otherwise, and from then on.
    virtual ReadOutcome read(QByteArrayView& piece) = 0;
    // Reads what is left and drops it: how the request ended.
    ReadOutcome drain();
};

// The body of a request, read as it arrives and never held whole: as many bytes as a
// Content-Length of 0 or more states; else, for a POST, every byte until the peer closes;
// else none.
class RequestBody final : public BodySource {
public:
    RequestBody(SocketReader& reader, const HttpRequest& head);

    // The length stated for it; -1 when none was.
    qint64 statedLength() const { return stated_; }

    // Views into the reader's buffer. Silent for a peer that closes before a stated length
    // has come or falls silent, TooLarge past the request's limit.
    ReadOutcome read(QByteArrayView& piece) override;

private:
    SocketReader& reader_;
    qint64 stated_ = -1;
    bool untilClose_ = false;
    qint64 left_ = 0;
    std::optional<ReadOutcome> ended_;
};

// The parameter text of a request — the body, the query, or the body, CR LF and the query —
// cut at every "&" (a NUL byte ends it) and decoded as it arrives: "+" becomes a blank, "%XY"
// the byte XY ("%X" at the end of a parameter the byte X), dropped when it is 0 or not a
// hexadecimal number. Parameters are read in order; only the one being read is in memory, and
// one read in pieces not even that: a configuration text goes on as it comes.
class ParameterReader final {
public:
    // The parameters of a request's body (which may be null: none) and query.
    ParameterReader(BodySource* body, QByteArray query);
    // The parameters of a whole parameter text.
    explicit ParameterReader(QByteArray text) : ParameterReader(nullptr, std::move(text)) {}
    ParameterReader(const ParameterReader&) = delete;
    ParameterReader& operator=(const ParameterReader&) = delete;

    // The first parameter, read once and kept; null when the list is empty (or reading failed).
    const QByteArray* first();
    // True when another parameter follows those read so far (after first(): an "&" came).
    bool hasMore();
    // The next parameter after the first (first() is read if it was not), whole; false when
    // none is left.
    bool next(QByteArray& parameter);
    // The same in pieces, each given to `take` as it is decoded (valid during the call).
    bool next(const std::function<void(QByteArrayView)>& take);
    // Reads what is left of the request without decoding it: how the request ended (Request
    // when it came whole).
    ReadOutcome finish();

    // Whether the first parameter, or the one next() read last, held a NUL: a "%00" (or a "%0"
    // at its end), which decoding leaves out, or a NUL byte, which ends the text. Such a
    // parameter is not what was sent, so it must never be taken as a file name.
    bool firstHeldNul() { return first() && firstHeldNul_; }
    bool lastHeldNul() const { return lastHeldNul_; }

private:
    // The next undecoded bytes of the text; false at its end or when reading failed.
    bool more();

    BodySource* body_;
    QByteArray query_;
    bool bodyDone_ = false;
    bool bodyHadBytes_ = false;
    QByteArray tail_; // what follows the body: the query, after CR LF when there was a body
    bool tailTaken_ = false;
    QByteArrayView piece_; // undecoded bytes at hand
    ReadOutcome outcome_ = ReadOutcome::Request;

    enum class Place { Start, Between, End }; // before the first parameter, after an "&", past the text
    Place place_ = Place::Start;
    bool firstRead_ = false;
    std::optional<QByteArray> first_;
    bool firstHeldNul_ = false;
    bool lastHeldNul_ = false;
    QByteArray decoded_;
};

// The parameter list of a whole parameter text.
QByteArrayList parameterList(const QByteArray& text);
// The parameters a reader has left, the first included, each whole.
QByteArrayList parameterList(ParameterReader& reader);
