/*
 * Turns command-line options into an unattended read of many controllers and reports the outcome
 * as lines on standard output, an optional JSON file and an exit status. runPullMode() drives it:
 * signal handlers first, then the list, then the settings, then a PullRun whose results come back
 * one by one for printing and all together for the totals. The handlers reach the run only through
 * two globals, `currentRun` and `signalled`, so the order in which these are written and read
 * matters. A bad list or unreadable settings end the command before any controller is contacted.
 */
#include "pull/pull_mode.h"

#include "commands/settings_file.h"
#include "common/app_error.h"
#include "common/open_file_limit.h"
#include "config_store/config_files.h"
#include "config_store/file_locks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// The help text in Texts::options spells out the same range, 1-256, so the two have to change
// together.
constexpr int kMaxJobs = 256;
// Bounds the conversion to milliseconds: 86400 * 1000 = 86400000 still fits the int in
// PullOptions::timeoutMs.
constexpr double kMaxTimeoutSeconds = 86400;

namespace Texts {
const QString unknownOption = QStringLiteral("неизвестный параметр «%1»");
const QString missingValue = QStringLiteral("после %1 нужно значение");
const QString badValue = QStringLiteral("неверное значение «%1» для %2");
const QString noList = QStringLiteral("не указан список контроллеров: --pull СПИСОК");
const QString bothBackups = QStringLiteral("--backups и --no-backups исключают друг друга");
const QString programPrefix = QStringLiteral("vektand-confhelper: ");
const QString moreHelp = QStringLiteral("Подробнее: vektand-confhelper --help");
const QString listUnreadable = QStringLiteral("не удалось прочитать список «%1»: %2");
// Filled as path:line: reason: text, one output line for each refused line of the list.
const QString listProblem = QStringLiteral("%1:%2: %3: %4");
const QString listRefused = QStringLiteral("в списке «%1» ошибочных строк: %2; опрос не начат");
const QString settingsUnreadable =
    QStringLiteral("настройки «%1» не прочитаны: %2; укажите --configs и --backups или --no-backups");
const QString jsonUnwritten = QStringLiteral("отчёт JSON «%1» не записан: %2");
const QString progress = QStringLiteral("опрошено %1 из %2");
const QString unchanged = QStringLiteral("без изменений");
const QString changed = QStringLiteral("изменена");
const QString made = QStringLiteral("новая");
const QString failed = QStringLiteral("ошибка: %1");
const QString cancelled = QStringLiteral("прервано");
const QString notStarted = QStringLiteral("не начато");
const QString reportLine = QStringLiteral("«%1» %2 — %3");
// Places %1 to %7 mean the same here and in interruptedTotals, since pullTotalsLine() fills both
// from one sequence of values; the interrupted form only adds %8 and %9.
const QString totals = QStringLiteral("Итого: опрошено %1 из %2 за %3 с; без изменений — %4, изменены — %5, "
                                      "новые — %6, ошибки — %7");
const QString interruptedTotals = QStringLiteral("Опрос прерван: опрошено %1 из %2 за %3 с; без изменений — %4, "
                                                 "изменены — %5, новые — %6, ошибки — %7, прерваны — %8, "
                                                 "не начаты — %9");
const QString synopsis =
    QStringLiteral("vektand-confhelper --pull СПИСОК [--jobs N] [--timeout СЕКУНДЫ] [--configs КАТАЛОГ]\n"
                   "                                  [--backups | --no-backups] [--json ФАЙЛ]\n");
// The defaults named here, 16 and 30, repeat the initial values in PullOptions and do not follow
// them by themselves.
const QString options =
    QStringLiteral("  --pull СПИСОК        список контроллеров (UTF-8): в строке адрес (узел или узел:порт, порт 80\n"
                   "                       по умолчанию), пробел и имя конфигурации; пустые строки и строки,\n"
                   "                       начинающиеся с #, пропускаются\n"
                   "  --jobs N             сколько контроллеров опрашивать одновременно, 1-256 (по умолчанию 16)\n"
                   "  --timeout СЕКУНДЫ    предел для одного контроллера, от соединения до последнего байта\n"
                   "                       (по умолчанию 30)\n"
                   "  --configs КАТАЛОГ    каталог конфигураций (по умолчанию тот, что выбран в окне программы)\n"
                   "  --backups            делать резервные копии перед заменой файла\n"
                   "  --no-backups         не делать их (по умолчанию как в окне программы)\n"
                   "  --json ФАЙЛ          записать отчёт ещё и в JSON\n");
const QString notes = QStringLiteral(
    "Опрос печатает на каждый контроллер одну строку: «имя» адрес — без изменений, изменена, новая\n"
    "или ошибка: и текст ошибки; в конце итог и время. Код выхода опроса: 0 — считаны все, 1 — были\n"
    "ошибки или опрос прерван (SIGINT, SIGTERM), 2 — неверный вызов, список или настройки не прочитаны.\n");
} // namespace Texts

// `takesValue` decides both whether "--name=value" is accepted and whether the following argument
// is consumed.
struct KnownOption {
    const char* name;
    bool takesValue;
};
// Both isPullCommandLine() and parsePullOptions() work from this table. A new entry also needs its
// own branch in parsePullOptions(), whose last `else` takes whatever is left to be --help.
constexpr std::array kOptions{
    KnownOption{"--pull", true},        KnownOption{"--jobs", true},  KnownOption{"--timeout", true},
    KnownOption{"--configs", true},     KnownOption{"--json", true},  KnownOption{"--backups", false},
    KnownOption{"--no-backups", false}, KnownOption{"--help", false},
};

// Compares the whole name, case included; the pointer is into the constant table, so it stays
// valid. Null means no such option.
const KnownOption* optionNamed(QStringView name)
{
    for (const KnownOption& o : kOptions)
        if (name == QLatin1StringView(o.name))
            return &o;
    return nullptr;
}

// Text and line break go out in one write, and the flush makes the line visible at once even when
// the stream is a file or a pipe, where stdio would otherwise hold it back.
void writeLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printError(const QString& text)
{
    writeLine(stderr, Texts::programPrefix + text);
}

// One decimal with a decimal comma, as the Russian report wants it: 12340 ms gives "12,3".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1).replace(u'.', u',');
}

// The whole file, or the reason it cannot be read.
Result<QByteArray> readListFile(const QString& path)
{
    LockedFile file(path, LockedFile::Mode::Read);
    // The file keeps a system error number; qt_error_string() turns it into the text that the
    // person reads.
    if (!file.isOpen())
        return Failure{qt_error_string(file.error())};
    return file.readAll();
}

// The progress line on standard error, only when that is a terminal: rewritten in place, and
// wiped before a line of the report so the two never mix.
class ProgressLine final {
public:
    // Whether standard error is a terminal is asked once, here; with it redirected to a file,
    // show() and clear() write nothing.
    explicit ProgressLine(std::size_t total) : on_(::isatty(STDERR_FILENO) == 1), total_(total) {}
    void show(std::size_t done)
    {
        if (!on_)
            return;
        // The carriage return goes back to the first column and the escape sequence erases to the
        // end of the line, so a shorter text leaves no tail of a longer one. No line break
        // follows, which lets the next call overwrite it.
        const QByteArray bytes = "\r\x1b[K" + Texts::progress.arg(done).arg(total_).toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    void clear()
    {
        if (!on_)
            return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

private:
    bool on_;
    std::size_t total_;
};

// The pull under way, for the signal handlers; a signal before it exists is kept in `signalled`.
std::atomic<PullRun*> currentRun{nullptr};
// Set by the handler and read by ordinary code, hence the type that a signal handler may write.
volatile sig_atomic_t signalled = 0;

// Runs in signal context, so it must stay free of locks, allocation and output. The flag is set
// before the pointer is read, the mirror image of runStoppedBySignals(), so a signal cannot slip
// between the two.
void onStopSignal(int)
{
    signalled = 1;
    if (PullRun* run = currentRun.load())
        run->requestStop();
}

void stopOnSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted carry on after the handler returns instead of failing
    // with EINTR, so a stop does not show up as a read or write error elsewhere.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    // A report to a reader that went away is no reason to end the pull halfway.
    std::signal(SIGPIPE, SIG_IGN);
}

// The pull, stopped by a quit signal that comes while it runs or came before.
std::vector<PullResult> runStoppedBySignals(PullRun& run, const std::function<void(const PullResult&)>& onEnded)
{
    // The pointer is published before the flag is checked. A signal arriving earlier has left the
    // flag set, and one arriving later finds the run; with the two steps swapped, a signal between
    // them would be lost.
    currentRun.store(&run);
    if (signalled)
        run.requestStop();
    std::vector<PullResult> results = run.run(onEnded);
    // The run belongs to the caller and will be destroyed, so the handler must not keep a pointer
    // to it. A signal from here on only sets the flag, and the final report is still written.
    currentRun.store(nullptr);
    return results;
}

// These words are the JSON report's vocabulary, used both as keys in the totals and as each
// controller's outcome, so changing one changes the format for its readers.
const char* outcomeKey(PullOutcome outcome)
{
    switch (outcome) {
    case PullOutcome::Unchanged:
        return "unchanged";
    case PullOutcome::Changed:
        return "changed";
    case PullOutcome::New:
        return "new";
    case PullOutcome::Failed:
        return "failed";
    case PullOutcome::Cancelled:
        return "cancelled";
    case PullOutcome::NotStarted:
        // Leaves the switch for the return below it, which also gives the function a value on
        // every path.
        break;
    }
    return "not_started";
}

// One counter per outcome, indexed by the enumerator's numeric value, which therefore must be
// below 6; another outcome needs a larger array.
struct Counts {
    std::array<qsizetype, 6> of{};
    qsizetype operator[](PullOutcome o) const { return of[size_t(o)]; }
    // Controllers whose read came to a result, good or bad. Cancelled and not started ones are
    // left out, so with 10 entries, 6 read, 1 failed, 2 cancelled and 1 not started this is 7.
    qsizetype ended() const
    {
        return (*this)[PullOutcome::Unchanged] + (*this)[PullOutcome::Changed] + (*this)[PullOutcome::New] +
               (*this)[PullOutcome::Failed];
    }
};

Counts countOutcomes(const std::vector<PullResult>& results)
{
    Counts counts;
    for (const PullResult& r : results)
        ++counts.of[size_t(r.outcome)];
    return counts;
}

} // namespace

bool isPullCommandLine(const QStringList& arguments)
{
    for (const QString& arg : arguments) {
        for (const KnownOption& o : kOptions) {
            const QLatin1StringView name(o.name);
            // The "=" must follow the name directly: "--jobs=4" matches, while "--jobsx=4" does
            // not. Values are not checked here, so a malformed pull command still counts as one
            // and gets its error from parsePullOptions().
            const bool named =
                arg == name || (o.takesValue && arg.startsWith(name) && arg.sliced(name.size()).startsWith(u'='));
            if (named && name != u"--help")
                return true;
        }
    }
    return false;
}

// Walks the arguments once and stops at the first error. A repeated option with a value overrides
// the earlier one, whereas the two backup switches are remembered separately so that their
// conflict shows whatever their order.
Result<PullOptions> parsePullOptions(const QStringList& arguments)
{
    PullOptions options;
    bool backupsOn = false;
    bool backupsOff = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const qsizetype equals = arg.indexOf(u'=');
        // Only the first "=" splits: "--pull=a=b" gives the name "--pull" and the value "a=b". An
        // argument without the leading dashes is kept whole and then refused as unknown.
        const QString name = arg.startsWith(QStringLiteral("--")) && equals > 0 ? arg.first(equals) : arg;
        const KnownOption* option = optionNamed(name);
        // Differing sizes mean that a "=" was cut off, so a switch written as "--backups=1" is
        // refused, and the message quotes the argument as typed.
        if (!option || (!option->takesValue && name.size() != arg.size()))
            return Failure{unknownOptionText(arg)};
        QString value;
        if (option->takesValue) {
            // The attached form wins and may be empty, as in "--json=", which the option's own
            // check then refuses. Otherwise the next argument is consumed, unless it is exactly an
            // option's name: "--pull --jobs 4" reports a missing value for --pull.
            if (name.size() != arg.size())
                value = arg.sliced(equals + 1);
            else if (i + 1 < arguments.size() && !optionNamed(arguments[i + 1]))
                value = arguments[++i];
            else
                return Failure{Texts::missingValue.arg(name)};
        }
        // Captures by reference, so the message holds the value and the name of the option being
        // read.
        const auto bad = [&] { return Failure{Texts::badValue.arg(value, name)}; };
        if (name == u"--pull") {
            if (value.isEmpty())
                return bad();
            options.listFile = value;
        } else if (name == u"--jobs") {
            bool ok = false;
            const int jobs = value.toInt(&ok);
            // toInt() by itself would take "+4" as 4; the sign check keeps that spelling out.
            if (!ok || jobs < 1 || jobs > kMaxJobs || value.startsWith(u'+'))
                return bad();
            options.jobs = jobs;
        } else if (name == u"--timeout") {
            bool ok = false;
            const double secondsValue = value.toDouble(&ok);
            if (!ok || !(secondsValue > 0) || secondsValue > kMaxTimeoutSeconds || value.startsWith(u'+'))
                return bad();
            // Rounding up keeps a tiny positive limit from becoming zero: 0.0001 s is 0.1 ms and
            // gives 1, while 1.5 s gives 1500.
            options.timeoutMs = std::max(1, int(std::ceil(secondsValue * 1000)));
        } else if (name == u"--configs") {
            if (value.isEmpty())
                return bad();
            options.configsDir = value;
        } else if (name == u"--json") {
            if (value.isEmpty())
                return bad();
            options.jsonFile = value;
        } else if (name == u"--backups") {
            backupsOn = true;
        } else if (name == u"--no-backups") {
            backupsOff = true;
        } else {
            options.help = true;
        }
    }
    // Help needs no list and ignores the backup conflict, so it leaves before those checks; a bad
    // value or unknown option anywhere in the arguments has already failed above.
    if (options.help)
        return options;
    if (backupsOn && backupsOff)
        return Failure{Texts::bothBackups};
    // With neither switch given the optional stays empty, which storeSettings() takes as a request
    // to use the saved setting.
    if (backupsOn || backupsOff)
        options.makeBackups = backupsOn;
    if (options.listFile.isEmpty())
        return Failure{Texts::noList};
    return options;
}

// Built on the first call and kept for the life of the process, so the reference may be held.
const PullUsage& pullUsage()
{
    static const PullUsage usage{Texts::synopsis, Texts::options, Texts::notes};
    return usage;
}

// Brings its own final line break, unlike the texts handed to writeLine(), which adds one.
QString usageErrorText(const QString& reason)
{
    return Texts::programPrefix + reason + u'\n' + Texts::moreHelp + u'\n';
}

QString unknownOptionText(const QString& argument)
{
    return Texts::unknownOption.arg(argument);
}

QString pullReportLine(const PullEntry& entry, const PullResult& result)
{
    QString outcome;
    switch (result.outcome) {
    case PullOutcome::Unchanged:
        outcome = Texts::unchanged;
        break;
    case PullOutcome::Changed:
        outcome = Texts::changed;
        break;
    case PullOutcome::New:
        outcome = Texts::made;
        break;
    case PullOutcome::Failed: {
        // The window's message stands on several lines; the report keeps one per controller.
        static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
        // `replace` edits in place, so it works on a copy of the constant result's message. A run
        // of breaks becomes one space: "a\r\n\r\nb" turns into "a b".
        outcome = Texts::failed.arg(QString(result.message).replace(breaks, QStringLiteral(" ")));
        break;
    }
    case PullOutcome::Cancelled:
        outcome = Texts::cancelled;
        break;
    case PullOutcome::NotStarted:
        outcome = Texts::notStarted;
        break;
    }
    // All three values go in through one arg() call, which does not look for places inside
    // inserted text. With chained calls a configuration named "%2" would be replaced by the
    // address.
    return Texts::reportLine.arg(entry.name, entry.address, outcome);
}

QString pullTotalsLine(const std::vector<PullResult>& results, qint64 elapsedMs, bool interrupted)
{
    const Counts c = countOutcomes(results);
    // The order has to match places %1 to %7 of both totals texts.
    QStringList pieces{QString::number(c.ended()),
                       QString::number(results.size()),
                       seconds(elapsedMs),
                       QString::number(c[PullOutcome::Unchanged]),
                       QString::number(c[PullOutcome::Changed]),
                       QString::number(c[PullOutcome::New]),
                       QString::number(c[PullOutcome::Failed])};
    if (!interrupted)
        return Texts::totals.arg(pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], pieces[5], pieces[6]);
    return Texts::interruptedTotals.arg(pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], pieces[5], pieces[6],
                                        QString::number(c[PullOutcome::Cancelled]),
                                        QString::number(c[PullOutcome::NotStarted]));
}

// `results` must come from a run over these same `entries`: each result finds its line, name and
// address through its index.
QByteArray pullReportJson(const std::vector<PullEntry>& entries, const std::vector<PullResult>& results,
                          qint64 elapsedMs, bool interrupted, const QString& configsDir, bool makeBackups)
{
    const Counts c = countOutcomes(results);
    QJsonObject totals;
    // Every outcome gets a key even when its count is zero, so a reader of the JSON need not
    // handle absent ones.
    for (const PullOutcome o : {PullOutcome::Unchanged, PullOutcome::Changed, PullOutcome::New, PullOutcome::Failed,
                                PullOutcome::Cancelled, PullOutcome::NotStarted})
        totals.insert(QLatin1StringView(outcomeKey(o)), c[o]);
    QJsonArray controllers;
    for (const PullResult& r : results) {
        const PullEntry& e = entries[r.index];
        controllers.append(QJsonObject{{QStringLiteral("line"), e.line},
                                       {QStringLiteral("name"), e.name},
                                       {QStringLiteral("address"), e.address},
                                       {QStringLiteral("outcome"), QLatin1StringView(outcomeKey(r.outcome))},
                                       {QStringLiteral("message"), r.message},
                                       {QStringLiteral("bytes"), r.bytes},
                                       {QStringLiteral("milliseconds"), r.elapsedMs}});
    }
    // `finished` is the moment this object is built, in local time and without an offset;
    // `milliseconds` is the measured length of the pull.
    const QJsonObject report{{QStringLiteral("finished"), QDateTime::currentDateTime().toString(Qt::ISODate)},
                             {QStringLiteral("milliseconds"), elapsedMs},
                             {QStringLiteral("interrupted"), interrupted},
                             {QStringLiteral("configs"), configsDir},
                             {QStringLiteral("backups"), makeBackups},
                             {QStringLiteral("controllers"), qsizetype(results.size())},
                             {QStringLiteral("totals"), totals},
                             {QStringLiteral("results"), controllers}};
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

namespace {

// The exit statuses (pullUsageText() tells them).
constexpr int kAllRead = 0;
constexpr int kNotAllRead = 1; // a controller failed, the pull was stopped or its JSON report not written
constexpr int kRefused = 2;    // bad usage, a list or settings that cannot be read

// The list's controllers; nothing when the list cannot be read or has bad lines, each of which
// is then told on standard error.
std::optional<std::vector<PullEntry>> readControllerList(const QString& path)
{
    const Result<QByteArray> listBytes = readListFile(path);
    if (!listBytes) {
        printError(Texts::listUnreadable.arg(path, listBytes.error()));
        return std::nullopt;
    }
    PullList list = parsePullList(*listBytes);
    if (!list.problems.empty()) {
        // All bad lines are told before the refusal, so the person can correct the list in one go.
        for (const PullListProblem& p : list.problems)
            writeLine(stderr, Texts::listProblem.arg(path, QString::number(p.line), p.reason, p.text));
        printError(Texts::listRefused.arg(path, QString::number(list.problems.size())));
        return std::nullopt;
    }
    // A list with nothing but blank and "#" lines gives an empty vector, not nullopt: the pull
    // then runs over zero controllers and ends with status 0.
    return std::move(list.entries);
}

// Where the pull stores, and whether it makes backups.
struct PullSettings {
    QString configsDir;
    bool makeBackups = false;
};

// The directory and the switch of the window's settings, unless the command line gives them;
// nothing when the settings are needed and cannot be read, which is told on standard error.
std::optional<PullSettings> storeSettings(const PullOptions& options)
{
    // value_or() only fills in starting values here; whether an option was given is still decided
    // by the optionals below.
    PullSettings settings{options.configsDir.value_or(QString()), options.makeBackups.value_or(false)};
    // With both the directory and a backup switch on the command line the settings file is not
    // opened at all, so its state cannot stop the pull.
    if (!options.configsDir || !options.makeBackups) {
        SettingsReader key;
        // A false return is not treated as an error: the directory then stays empty and becomes
        // the default one below, and backups stay off unless asked for.
        if (key.open(settingsFilePath())) {
            const auto unreadable = [](const QString& reason) {
                printError(Texts::settingsUnreadable.arg(settingsFilePath(), reason));
                return std::nullopt;
            };
            // Each value is read only when its option is absent, so an unreadable ConfigsDir does
            // no harm when --configs was given.
            if (!options.configsDir) {
                const Result<QString> dir = key.readString(QStringLiteral("ConfigsDir"));
                if (!dir)
                    return unreadable(dir.error());
                settings.configsDir = *dir;
            }
            if (!options.makeBackups) {
                const Result<bool> backups = key.readBool(QStringLiteral("MakeBackups"));
                if (!backups)
                    return unreadable(backups.error());
                settings.makeBackups = *backups;
            }
        }
    }
    // Reached with an empty directory when the settings did not open or hold an empty ConfigsDir;
    // --configs itself refuses an empty value.
    if (settings.configsDir.isEmpty())
        settings.configsDir = defaultConfigsDir();
    return settings;
}

// `results` has an element for every entry of the list, including those that were never started.
struct Pulled {
    std::vector<PullResult> results; // in list order
    qint64 elapsedMs = 0;
};

// The pull with its report so far: a line on standard output as each controller ends, and the
// progress line on a terminal.
Pulled pullReportingEach(PullRun& run)
{
    QElapsedTimer timer;
    timer.start();
    ProgressLine progress(run.entries().size());
    std::size_t done = 0;
    progress.show(done);
    Pulled pulled;
    // run() calls this on the thread that called it, one result at a time, so `done` and
    // `progress` need no lock. Lines appear in the order controllers end, not in list order.
    // Cancelled requests get a line too, while controllers never started appear only in the totals
    // and the JSON.
    pulled.results = runStoppedBySignals(run, [&](const PullResult& result) {
        progress.clear();
        writeLine(stdout, pullReportLine(run.entries()[result.index], result));
        progress.show(++done);
    });
    // Read after run() returns, so after a stop it includes the wait for the requests under way.
    pulled.elapsedMs = timer.elapsed();
    progress.clear();
    return pulled;
}

// False when the report cannot be written, which is told on standard error.
bool writeJsonReport(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier report as it was. The checks run in this order and the first failure
    // supplies the error text.
    QSaveFile json(path);
    if (!json.open(QIODevice::WriteOnly) || json.write(bytes) != bytes.size() || !json.commit()) {
        printError(Texts::jsonUnwritten.arg(path, json.errorString()));
        return false;
    }
    return true;
}

// The end of the report: the totals line, and the JSON report when one is asked for. Returns
// the exit status.
int reportTheEnd(const PullRun& run, const Pulled& pulled, const QString& jsonFile, const PullSettings& settings)
{
    const Counts counts = countOutcomes(pulled.results);
    // A stop that came after the last controller had ended interrupted nothing.
    const bool interrupted = counts[PullOutcome::Cancelled] + counts[PullOutcome::NotStarted] > 0;
    writeLine(stdout, pullTotalsLine(pulled.results, pulled.elapsedMs, interrupted));

    // One failed controller is enough for status 1. A failed JSON write below can also raise a 0
    // to 1, though the configurations themselves have been stored by then.
    int status = interrupted || counts[PullOutcome::Failed] > 0 ? kNotAllRead : kAllRead;
    if (!jsonFile.isEmpty() &&
        !writeJsonReport(jsonFile, pullReportJson(run.entries(), pulled.results, pulled.elapsedMs, interrupted,
                                                  settings.configsDir, settings.makeBackups)))
        status = kNotAllRead;
    return status;
}

// The status to return from main(); or the end of the process at once, with everything written
// out, when a worker given up on at a stop may still be in a name lookup: it is not waited for.
int endOfPull(const PullRun& run, int status)
{
    // Detached workers still refer to the ConfigStore that is local to runPullMode(), so returning
    // would destroy it while they may use it.
    if (run.leftWorkersBehind()) {
        // _exit() skips the flushing that a normal exit does, so every open stdio stream is
        // flushed here first.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

} // namespace

int runPullMode(int argc, char** argv, const PullOptions& options)
{
    // Comes before the list and the settings are read, so a signal during those steps is
    // remembered in `signalled` and stops the pull once the run exists.
    stopOnSignals();
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);

    // The list is checked before the settings, so when both are bad only the list's errors are
    // told.
    std::optional<std::vector<PullEntry>> entries = readControllerList(options.listFile);
    if (!entries)
        return kRefused;
    const std::optional<PullSettings> settings = storeSettings(options);
    if (!settings)
        return kRefused;

    // Declared before `run`, which keeps a reference to it: locals are destroyed in reverse order,
    // so the store outlives the run.
    ConfigStore store;
    store.settings().setConfigsDir(settings->configsDir);
    store.settings().setMakeBackups(settings->makeBackups);

    // Takes the entries over; from here on they are read through run.entries(), whose positions
    // the results' indexes refer to.
    PullRun run(store, std::move(*entries), {options.jobs, options.timeoutMs});
    const Pulled pulled = pullReportingEach(run);
    // The report is complete, JSON included, before endOfPull() gets the status, because that call
    // may end the process without returning.
    return endOfPull(run, reportTheEnd(run, pulled, options.jsonFile, *settings));
}
