#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <atomic>

// The result of one request to a controller: the reply body, or the failure's message text.
struct ControllerReply {
    bool ok = false;
    bool cancelled = false;
    QByteArray body;
    QString error;
};

// The HTTP client of the controller. One request runs at a time, on whatever thread the
// caller chooses (the commands use a worker thread while the window shows progress); the
// kept-open connection passes from one request to the next. cancel() may be called from
// any thread and ends the running request at once.
class ControllerClient final {
public:
    struct Limits {
        int connectTimeoutMs = 10000;
        int readTimeoutMs = 30000; // without a byte from the controller
        qint64 maxBodyBytes = 64LL * 1024 * 1024;
    };

    ControllerClient();
    explicit ControllerClient(Limits limits);
    ~ControllerClient();
    ControllerClient(const ControllerClient&) = delete;
    ControllerClient& operator=(const ControllerClient&) = delete;

    // Sent with every request while not empty; stays set once set.
    void setContentType(const QByteArray& type) { contentType_ = type; }

    ControllerReply fetchUrlText(const QString& url);
    // The body is the lines, each followed by CR LF; written as HTTP/1.0 with a length.
    ControllerReply postUrlLines(const QString& url, const QByteArrayList& lines);

    void cancel();
    bool hasOpenConnection() const { return fd_ >= 0; }

    struct Target;

private:
    ControllerReply request(const QString& url, bool write, const QByteArray& body);
    void connectTo(const Target& target);
    void closeConnection();

    Limits limits_;
    QByteArray contentType_;
    int fd_ = -1;
    QString connectedHost_;
    int connectedPort_ = -1;
    int wakeFd_ = -1; // an eventfd that cancel() signals
};

class SocketReader;
// Reads one reply and judges it: a 2xx status without Location gives the body; anything
// else the failure's text. `connectionEnds` tells whether the connection must be closed
// after it (a body read to the close, an HTTP/1.0 reply, "Connection: close", a failure).
ControllerReply readControllerReply(SocketReader& reader, qint64 maxBodyBytes, bool& connectionEnds);

// The identity reply cut into its fields: ";" and every kind of line break separate them,
// empty fields count, a NUL ends the text.
QByteArrayList splitIdentityReply(QByteArrayView reply);
