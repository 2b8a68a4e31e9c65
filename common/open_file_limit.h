#pragma once

#include <QtGlobal>

// Raises this process's soft limit of open files to its hard limit (on Linux at most
// fs.nr_open when the hard limit is unlimited). A session often starts programs with a soft
// limit of 1024 and a far higher hard one, which a program that serves many connections at
// once is meant to raise for itself. Call it first in main(), before anything opens a file or
// starts a thread. Returns the soft limit in force afterwards, -1 when it cannot be read.
qint64 raiseOpenFileLimit();
