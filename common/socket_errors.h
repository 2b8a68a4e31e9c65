#pragma once

#include <QString>

// Network failures as the user reads them: "Socket Error # <number>\r\n<text>", with the
// numbers and texts of Windows Sockets that engineers know from other tools.
QString socketErrorMessage(int number, const QString& text);
// The same for an errno value of this platform.
QString socketErrorFromErrno(int error);
