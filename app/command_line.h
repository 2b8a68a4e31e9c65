#pragma once

#include "pull/pull_mode.h"

#include <QString>
#include <QStringList>

// What the program does with its command line, decided in main() before anything of Qt exists,
// so that a usage, the version or a wrong argument is answered without a display:
//   (nothing)                  the window; it takes no arguments
//   --pull LIST ...            the headless pull (pull/pull_mode.h)
//   -h, --help                 the usage, on standard output, status 0
//   --version                  the program's name and version, on standard output, status 0
// Anything else is an unknown argument, reported on standard error with status 2.
struct CommandLine {
    enum class Action { Window, Pull, Print, Fail };
    Action action = Action::Window;
    PullOptions pull; // Action::Pull
    QString text;     // Print: for standard output; Fail: for standard error
    int status = 0;   // Print and Fail: the exit status
};

// The arguments after the program's name.
CommandLine decideCommandLine(const QStringList& arguments);
// argv[1..] as text.
QStringList commandLineArguments(int argc, const char* const* argv);

QString programUsageText();
QString programVersionText();
