#pragma once

#include "common/result.h"
#include "pull/pull_run.h"

#include <QString>
#include <QStringList>
#include <optional>

// vektand-confhelper --pull LIST [--jobs N] [--timeout SECONDS] [--configs DIR]
//                    [--backups | --no-backups] [--json FILE]
// The nightly read of many controllers, without the window or a display.

struct PullOptions {
    QString listFile;
    int jobs = 16;
    int timeoutMs = 30000;
    std::optional<QString> configsDir; // else the window's setting
    std::optional<bool> makeBackups;   // else the window's setting
    QString jsonFile;                  // empty: no JSON report
    bool help = false;
};

// True when the command line asks for the pull (or its help) rather than the window: any of
// the pull's options is there. Looked at in main() before anything of Qt exists.
bool isPullCommandLine(int argc, const char* const* argv);

// The options after the program's name; the failure's text (Russian) says what is wrong.
Result<PullOptions> parsePullOptions(const QStringList& arguments);
QString pullUsageText();

// One controller's line of the report: «name» address — outcome, on one line whatever the
// message holds.
QString pullReportLine(const PullEntry& entry, const PullResult& result);
// The last line: the counts of each outcome and the time the pull took.
QString pullTotalsLine(const std::vector<PullResult>& results, qint64 elapsedMs, bool interrupted);
// The report as JSON: the settings used, the totals and one object per controller, in list order.
QByteArray pullReportJson(const std::vector<PullEntry>& entries, const std::vector<PullResult>& results,
                          qint64 elapsedMs, bool interrupted, const QString& configsDir, bool makeBackups);

// The whole command: reads the options, the settings and the list, pulls, reports. Makes the
// QCoreApplication itself. Returns the exit status: 0 every controller read, 1 any failed or
// the pull was stopped, 2 bad usage, a list or settings that cannot be read.
int runPullMode(int argc, char** argv);
