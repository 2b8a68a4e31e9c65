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
    bool help = false;                 // --help among them: the program's usage is printed
};

// True when the arguments after the program's name ask for the pull: any of its options other
// than --help, which is the program's too, is there.
bool isPullCommandLine(const QStringList& arguments);

// The options after the program's name; the failure's text (Russian) says what is wrong.
Result<PullOptions> parsePullOptions(const QStringList& arguments);

// The pull's part of the program's usage (vektand-confhelper --help).
struct PullUsage {
    QString synopsis; // its way to run; a continued line is indented to follow "Использование: "
    QString options;  // the lines of its options
    QString notes;    // what the report and the exit status say
};
const PullUsage& pullUsage();

// A wrong command line as the program reports it on standard error, the pull's options or any
// other: the program's name, the reason, and where to read more; ends with a line break.
QString usageErrorText(const QString& reason);
// The reason for an argument the program does not know.
QString unknownOptionText(const QString& argument);

// One controller's line of the report: «name» address — outcome, on one line whatever the
// message holds.
QString pullReportLine(const PullEntry& entry, const PullResult& result);
// The last line: the counts of each outcome and the time the pull took.
QString pullTotalsLine(const std::vector<PullResult>& results, qint64 elapsedMs, bool interrupted);
// The report as JSON: the settings used, the totals and one object per controller, in list order.
QByteArray pullReportJson(const std::vector<PullEntry>& entries, const std::vector<PullResult>& results,
                          qint64 elapsedMs, bool interrupted, const QString& configsDir, bool makeBackups);

// The whole command for options parsePullOptions gave (not help): reads the settings and the
// list, pulls, reports. Makes the QCoreApplication itself. Returns the exit status: 0 every
// controller read, 1 any failed or the pull was stopped, 2 a list or settings that cannot be read.
int runPullMode(int argc, char** argv, const PullOptions& options);
