/*
 * Builds the expected answers from one shared block of headers, so a change to that block changes
 * them all.
 */
#pragma once

#include <QByteArray>

// Whole answers of the local web server, as the tests expect them byte for byte.
namespace Expected {
// Must stay first: the answers below copy it while they are being initialised.
inline const QByteArray noCacheAndServer = "Cache-Control: no-store, no-cache, must-revalidate\r\n"
                                           "Expires: Mon, 26 Jul 1997 05:00:00 GMT\r\n"
                                           "Server: VektanD_ConfHelper\r\n";
// 15 is the length of "400 Bad Request"; a changed body needs a new number.
inline const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\n" + noCacheAndServer +
                                     "Content-Type: text/html\r\nContent-Length: 15\r\n\r\n400 Bad Request";
inline const QByteArray notFound = "HTTP/1.1 404 Not Found\r\n" + noCacheAndServer +
                                   "Content-Type: text/html\r\nContent-Length: 13\r\n\r\n404 Not Found";
inline const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\n" + noCacheAndServer +
                                    "Content-Type: text/html\r\nContent-Length: 13\r\n\r\n403 Forbidden";
// States no length and has an empty body.
inline const QByteArray stored = "HTTP/1.1 200 OK\r\n" + noCacheAndServer + "Content-Type: text/html\r\n\r\n";
} // namespace Expected
