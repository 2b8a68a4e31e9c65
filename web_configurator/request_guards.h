#pragma once

#include "web_configurator/http_message.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The guards of a request: every rule that refuses a request before the handler sees it, in one
// place and in the order they are asked. The server reads the head and the first parameter and
// acts on the answer; the handler only ever sees requests that passed. A pure function of what
// it is given: any thread may call it.
//
// The order, each guard asked only when those before it passed:
//   on the head alone:
//     -. a connection from a process of another user: 403, after the rest (as the Host
//        guard answers), whatever the request says;
//     0. Content-Length lines whose values differ, so the body's end is unknown: 400, at once;
//     1. a stated length that takes the request past its limit: 413, at once;
//     2. a transfer coding, whose body's end is not read here: 411, at once;
//     3. an Authorization of another scheme than Basic: closed unanswered, after the rest;
//     4. more than one Host line: 400, after the rest; a Host other than localhost,
//        localhost., 127.0.0.1 or [::1] (any port, any case; no Host is accepted): 403, after
//        the rest;
//   with the first parameter:
//     5. a store sent by POST without a stated length, whose end cannot be told from a break:
//        411, at once;
//     6. a store in a HEAD request, which must change nothing: 405, after the rest;
//     7. a command from a page of another origin (Origin) or site (Sec-Fetch-Site): 403, after
//        the rest.

// What the server knows besides the head that the guards read.
struct GuardFacts {
    quint16 port = 0;           // the listening port: the server's own page comes from it
    qint64 headBytes = 0;       // the request line and header lines, the blank line included
    qint64 maxRequestBytes = 0; // the whole request's limit
    // The other end of the connection is a process of the user running this program, as the
    // kernel tells it (peer_owner.h). Not known is not the owner.
    bool fromOwner = false;
};

// A refused request: what is answered, and when.
struct Refusal {
    enum class When {
        AtOnce,      // before the rest of the request is read: its end cannot be told, or it is too large
        AfterTheRest // once the rest is read: one that runs past its limit gets 413, one cut off nothing
    };

    int status = 0; // 400, 403, 405, 411 or 413; 0 for a connection closed with nothing sent
    When when = When::AtOnce;

    // The answer to a request found past its limit while it was read (its head, its parameters or
    // a refused request's rest).
    static Refusal tooLarge() { return {413, When::AtOnce}; }

    // The answer's bytes: the status line, the usual header lines and the status as the body;
    // empty for status 0.
    QByteArray response() const;

    bool operator==(const Refusal&) const = default;
};

// A request's first parameter as far as it has been read.
struct FirstParameter {
    // Only the head has come; the guards that need the parameter wait for the second call.
    static FirstParameter notRead() { return {}; }
    // The first parameter as read, null when the request has none.
    static FirstParameter of(const QByteArray* value) { return {true, value}; }

    bool read = false;
    const QByteArray* value = nullptr;
};

// The guards' answer: a refusal, or none.
struct GuardAnswer {
    std::optional<Refusal> refusal;
    // Before the first parameter is read, with no refusal: the client waits to be asked for its
    // body ("Expect: 100-continue" on HTTP/1.1 with a stated length) and the head is accepted
    // whatever the parameters say, so it is asked now. A head from another origin or site is not
    // asked even when its parameters turn out to be no command: such a client sends its body
    // unasked after its own wait.
    bool asksForBody = false;
};

// The one entry: the guards over the head and the first parameter. The server calls it twice,
// as the request comes: with FirstParameter::notRead() once the head is read (the guards on the
// head decide, and whether the body is asked for), then, unless refused, with the first
// parameter (the guards on the head are asked again and pass again).
GuardAnswer guardRequest(const HttpRequest& head, const FirstParameter& first, const GuardFacts& facts);
