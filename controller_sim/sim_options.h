#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

// What the simulator is asked to be, from its command line.
struct SimOptions {
    static constexpr int kMaxCount = 10000;
    int count = 1;
    int port = 0; // the first controller's port; 0: free ports
    QString stateDir;
    QString configFile;
    int latencyMs = 0;
    bool chunked = false;
    int silent = 0; // the number (from 1) of the controller that never answers; 0: none
    bool help = false;
};

// The options after the program's name; a failure's text (Russian) says what is wrong.
Result<SimOptions> parseSimOptions(const QStringList& arguments);

// The usage text, for --help and after a usage error.
QString simUsageText();
