#pragma once

#include "common/result.h"
#include "common/socket_io.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

// The result of one request to a controller: the reply body when Ok, the failure's message
// text when Failed, neither when the request was cancelled.
struct ControllerReply {
    Outcome outcome = Outcome::Failed;
    QByteArray body;
    QString error;
};

// How one step of a request went: Ok, or why the request ends there (Failed with the
// failure's text, or Cancelled).
struct LinkStatus {
    Outcome outcome = Outcome::Ok;
    QString error;

    static LinkStatus failed(QString text) { return {Outcome::Failed, std::move(text)}; }
    static LinkStatus cancelled() { return {Outcome::Cancelled, QString()}; }
    bool ok() const { return outcome == Outcome::Ok; }
    // The reply of a request that ends at this step (not Ok).
    ControllerReply endedReply() const { return {outcome, QByteArray(), error}; }
};

// What a read from or a send to the controller came to; `maxBodyBytes` is the limit named
// when a reply is too large.
LinkStatus linkStatusOf(IoResult result, qint64 maxBodyBytes);

// Whether the caller looks at the reply body (a read) or throws it away (the reply to a write).
enum class BodyUse { Kept, Discarded };

// Reads one reply and judges it: a 2xx status without Location gives the body; anything
// else the failure's text. Interim (1xx) replies before it are passed over; a body that is
// framed wrongly fails, and so does a kept one that is coded (compressed) or only a part
// (206), so no caller ever gets a piece of a text or bytes other than the text's own.
// `connectionEnds` tells whether the connection must be closed after it (a body read to the
// close, an HTTP/1.0 reply, "Connection: close", a failure).
ControllerReply readControllerReply(SocketReader& reader, qint64 maxBodyBytes, bool& connectionEnds,
                                    BodyUse use = BodyUse::Kept);

// The identity reply cut into its fields: ";" and every kind of line break separate them,
// empty fields count, a NUL ends the text.
QByteArrayList splitIdentityReply(QByteArrayView reply);
