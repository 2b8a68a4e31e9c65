#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

// Where a request to the controller goes.
struct ControllerTarget {
    QString host;
    int port = 80;             // 80 when the URL gives no port number
    bool portIsNumber = false; // a URL without a port number never reuses a kept connection
    QByteArray requestTarget;  // the path and the document, at least "/"
};

// Takes a URL apart: backslashes become "/", the authority gives host and port, the rest
// gives the path up to its last "/" and the document, cut at "#". Fails, with the text the
// user reads, for an empty host or a port number outside 1 to 65535.
Result<ControllerTarget> parseControllerUrl(const QString& url);
