// Every operation that replaces, renames or removes a configuration, run again and again with
// its n-th file-system call failing (for every n it reaches, and several errno values). After
// each run, either success was reported and the new state is whole (with the backup of the old
// text while backups are on), or failure was reported and the old file is byte for byte as it
// was, no temporary file remains and no other file was touched.
//
// The calls are intercepted by definitions in this program itself: the dynamic linker binds
// the store's calls to them before the C library's, and they hand over to the C library's own
// unless this thread has armed them and the count has come to the call that must fail.
#include "commands/config_commands.h"
#include "common/user_interface.h"
#include "tests/support/reliability_report.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/http_message.h"
#include "web_configurator/request_handler.h"
#include "web_configurator/request_reader.h"

#include <QDirIterator>
#include <QMap>
#include <QTest>
#include <cstdarg>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Kind : unsigned { kOpen, kRead, kWrite, kSync, kRename, kLink, kUnlink, kMkdir, kChmod, kLock, kStat, kKinds };

// What the interceptors know; each thread has its own, so only the thread under test is hit.
struct Injection {
    bool armed = false;
    int calls = 0;    // calls counted since arming
    int failAt = 0;   // the call that fails (1-based); 0: none
    int error = 0;    // its errno
    bool hit = false; // the failing call was reached
    Kind hitKind = kKinds;
    unsigned seen = 0;       // bit per kind of call seen while armed
    Kind failEvery = kKinds; // every call of this kind fails (kKinds: none)
};
thread_local Injection injection;

const char* const kKindNames[kKinds] = {"open",   "read",  "write",       "flush", "rename", "link",
                                        "unlink", "mkdir", "chmod/chown", "lock",  "stat"};

bool fails(Kind kind)
{
    Injection& in = injection;
    if (!in.armed)
        return false;
    in.seen |= 1u << kind;
    if (++in.calls != in.failAt && kind != in.failEvery)
        return false;
    in.hit = true;
    in.hitKind = kind;
    errno = in.error;
    return true;
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

// The C library's calls that the store makes, each with a way to fail.
extern "C" {
// The store opens everything relative to a directory (openat); plain open is counted too.
int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return fails(kOpen) ? -1 : next(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return fails(kOpen) ? -1 : next(dir, path, flags, mode);
}
ssize_t read(int fd, void* buffer, size_t size)
{
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    return fails(kRead) ? -1 : next(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return fails(kRead) ? -1 : next(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off_t offset)
{
    static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return fails(kRead) ? -1 : next(fd, buffer, size, offset);
}
ssize_t write(int fd, const void* buffer, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return fails(kWrite) ? -1 : next(fd, buffer, size);
}
int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    return fails(kSync) ? -1 : next(fd);
}
int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    return fails(kSync) ? -1 : next(fd);
}
int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return fails(kRename) ? -1 : next(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return fails(kRename) ? -1 : next(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return fails(kRename) ? -1 : next(fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("link");
    return fails(kLink) ? -1 : next(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return fails(kLink) ? -1 : next(fromDir, from, toDir, to, flags);
}
int unlink(const char* path)
{
    static const auto next = real<int (*)(const char*)>("unlink");
    return fails(kUnlink) ? -1 : next(path);
}
int unlinkat(int dir, const char* path, int flags)
{
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return fails(kUnlink) ? -1 : next(dir, path, flags);
}
int mkdir(const char* path, mode_t mode)
{
    static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
    return fails(kMkdir) ? -1 : next(path, mode);
}
int fchmod(int fd, mode_t mode)
{
    static const auto next = real<int (*)(int, mode_t)>("fchmod");
    return fails(kChmod) ? -1 : next(fd, mode);
}
int fchown(int fd, uid_t user, gid_t group)
{
    static const auto next = real<int (*)(int, uid_t, gid_t)>("fchown");
    return fails(kChmod) ? -1 : next(fd, user, group);
}
int flock(int fd, int operation)
{
    static const auto next = real<int (*)(int, int)>("flock");
    return fails(kLock) ? -1 : next(fd, operation);
}
int stat(const char* path, struct stat* st)
{
    static const auto next = real<int (*)(const char*, struct stat*)>("stat");
    return fails(kStat) ? -1 : next(path, st);
}
int lstat(const char* path, struct stat* st)
{
    static const auto next = real<int (*)(const char*, struct stat*)>("lstat");
    return fails(kStat) ? -1 : next(path, st);
}
int fstat(int fd, struct stat* st)
{
    static const auto next = real<int (*)(int, struct stat*)>("fstat");
    return fails(kStat) ? -1 : next(fd, st);
}
int fstatat(int dir, const char* path, struct stat* st, int flags)
{
    static const auto next = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return fails(kStat) ? -1 : next(dir, path, st, flags);
}
} // extern "C"

namespace {

// Arms the interceptors of this thread for the call `failAt` (0: counts only).
class Armed {
public:
    Armed(int failAt, int error, Kind failEvery = kKinds)
    {
        injection = Injection{true, 0, failAt, error, false, kKinds, 0, failEvery};
    }
    ~Armed() { injection.armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

using Tree = QMap<QString, QByteArray>; // path under the directory (directories end in "/") -> bytes

Tree snapshot(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (it.fileInfo().isDir()) {
            tree.insert(relative + u'/', QByteArray());
        } else {
            QFile file(path);
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

// The configuration list as the window's commands see it.
class OneEntryList final : public ConfigListView {
public:
    explicit OneEntryList(QString name) : name_(std::move(name)) {}
    void reloadConfigsList() override {}
    void selectConfigInList(const QString&) override {}
    std::optional<QString> currentListEntry() const override { return name_; }
    QString selectedConfigName() const override { return name_; }
    QString webPortText() const override { return QStringLiteral("8080"); }

private:
    QString name_;
};

const QByteArray kOld = QByteArray("{\"old\":1}\r\n").repeated(3000); // 33 KB: copied in more than one piece
const QByteArray kNew = QByteArray("{\"new\":2}\r\n").repeated(100);

enum class Operation { WebStore, StoreNew, ControllerRead, Rename, Remove, Add };

struct RunOutcome {
    bool reported = false; // the operation said it succeeded
    QString how;
};

RunOutcome runOperation(Operation operation, StoreFixture& fx, int failAt, int error)
{
    ScriptedUi ui;
    OneEntryList list(QStringLiteral("c"));
    ConfigCommands commands(fx.store, ui, list);
    RequestHandler handler(fx.store, fx.selection, fx.path(QStringLiteral("VektanD_offline.html")), QString());
    RunOutcome outcome;
    const Armed armed(failAt, error);
    switch (operation) {
    case Operation::WebStore:
    case Operation::StoreNew: {
        ParameterReader parameters(QByteArray(operation == Operation::WebStore ? "OFFsendcon=c&" : "OFFsendcon=n&") +
                                   kNew.toPercentEncoding());
        ByteSink sink;
        handler.respond(parameters, sink);
        outcome.reported = sink.bytes.startsWith("HTTP/1.1 200 ");
        outcome.how = QString::fromUtf8(sink.bytes.left(12));
        break;
    }
    case Operation::ControllerRead: {
        // The read command stores the reply by this call and shows its outcome.
        const Result<void> saved = fx.store.saveConfigTextToFile(QStringLiteral("c"), kNew);
        outcome.reported = saved.ok();
        outcome.how = saved.error();
        break;
    }
    case Operation::Rename:
        ui.inputAnswers.enqueue(QStringLiteral("d"));
        runGuarded(ui, [&] { commands.BRenameConfigClick(); });
        outcome.reported = !ui.calls.isEmpty() && ui.calls.last().startsWith(QStringLiteral("info:"));
        outcome.how = ui.calls.join(u'|');
        break;
    case Operation::Remove:
        // The list read again afterwards is the report: the file is gone or still listed.
        ui.confirmAnswers.enqueue(true);
        runGuarded(ui, [&] { commands.BRemoveConfigClick(); });
        outcome.reported = !ui.calls.join(u'|').contains(QStringLiteral("error:"));
        outcome.how = ui.calls.join(u'|');
        break;
    case Operation::Add:
        ui.inputAnswers.enqueue(QStringLiteral("n"));
        runGuarded(ui, [&] { commands.BAddConfigClick(); });
        outcome.reported = !ui.calls.join(u'|').contains(QStringLiteral("error:"));
        outcome.how = ui.calls.join(u'|');
        break;
    }
    return outcome;
}

// Files the user keeps beside the configurations, which nothing may touch.
void putTheUsersFiles(StoreFixture& fx)
{
    fx.writeBytes(QStringLiteral("c.txt"), kOld);
    fx.writeBytes(QStringLiteral("other.txt"), "{\"other\":true}\r\n");
    fx.writeBytes(QStringLiteral("c.txt.bak001"), "a person's copy");
    QVERIFY(QDir(fx.tmp.path()).mkdir(QStringLiteral("backup")));
    fx.writeBytes(QStringLiteral("backup/c_2020-01-02_03-04-05.txt"), "an older backup");
}

// What broke the invariant, or nothing.
QString brokenInvariant(Operation operation, bool backupsOn, const Tree& before, Tree after, const RunOutcome& outcome,
                        bool removeIsDone, Kind failed, int* leftBehind)
{
    // No temporary file stays, unless the call that failed was its own removal: then it is a
    // leftover like one of a program that was stopped, and goes at the next start or save.
    for (auto it = after.begin(); it != after.end();) {
        if (!it.key().contains(QStringLiteral(".vektand-tmp-"))) {
            ++it;
            continue;
        }
        if (failed != kUnlink)
            return QStringLiteral("temporary file left: ") + it.key();
        ++*leftBehind;
        it = after.erase(it);
    }
    // A flush that failed may have left the bytes off the disk, whatever the page cache shows.
    if (failed == kSync && outcome.reported)
        return QStringLiteral("a failed flush was reported as success");
    Tree rest = after;
    // New backups must each hold the old text whole.
    QStringList newBackups;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("backup/")) && !before.contains(it.key())) {
            if (it.value() != kOld)
                return QStringLiteral("a backup that is not the old text whole: ") + it.key();
            newBackups << it.key();
            rest.remove(it.key());
        }
    }
    if (newBackups.size() > 1)
        return QStringLiteral("more than one backup made");
    const bool succeeded = operation == Operation::Remove ? removeIsDone : outcome.reported;
    if (operation == Operation::Remove && !outcome.reported && removeIsDone)
        return QStringLiteral("an error was shown, yet the file is gone: ") + outcome.how;

    Tree expected = before;
    if (succeeded) {
        const bool replacesOld = operation != Operation::StoreNew && operation != Operation::Add;
        if (backupsOn && replacesOld && newBackups.isEmpty())
            return QStringLiteral("success without the backup of the old text");
        switch (operation) {
        case Operation::WebStore:
        case Operation::ControllerRead:
            expected[QStringLiteral("c.txt")] = kNew;
            break;
        case Operation::StoreNew:
            expected[QStringLiteral("n.txt")] = kNew;
            break;
        case Operation::Rename:
            expected.remove(QStringLiteral("c.txt"));
            expected[QStringLiteral("d.txt")] = kOld;
            break;
        case Operation::Remove:
            expected.remove(QStringLiteral("c.txt"));
            break;
        case Operation::Add:
            expected[QStringLiteral("n.txt")] = QByteArray();
            break;
        }
    }
    if (rest != expected) {
        QStringList differences;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            if (!rest.contains(it.key()) || rest.value(it.key()) != it.value())
                differences << it.key() + QStringLiteral(" differs or is missing");
        for (auto it = rest.cbegin(); it != rest.cend(); ++it)
            if (!expected.contains(it.key()))
                differences << it.key() + QStringLiteral(" is new");
        return QStringLiteral("%1, reported %2 (%3): %4")
            .arg(succeeded ? QStringLiteral("success") : QStringLiteral("failure"),
                 outcome.reported ? QStringLiteral("success") : QStringLiteral("failure"), outcome.how,
                 differences.join(QStringLiteral("; ")));
    }
    return QString();
}

struct Tally {
    int runs = 0;
    int failurePoints = 0;
    int broken = 0;
    int reportedFailures = 0;
    int leftBehind = 0; // temporary files whose own removal was the failing call
};

} // namespace

class TestFaultInjection : public QObject {
    Q_OBJECT

    QMap<QString, Tally> tallies_;
    QMap<QString, unsigned> kindsSeen_;

private slots:
    void everyFailingCallLeavesAWholeState_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("backupsOn");
        const struct {
            const char* name;
            Operation operation;
        } operations[] = {{"web store (and a restore from the page)", Operation::WebStore},
                          {"web store of a new configuration", Operation::StoreNew},
                          {"controller read", Operation::ControllerRead},
                          {"window: rename", Operation::Rename},
                          {"window: remove", Operation::Remove},
                          {"window: add", Operation::Add}};
        for (const auto& op : operations) {
            QTest::addRow("%s, backups on", op.name) << int(op.operation) << true;
            QTest::addRow("%s, backups off", op.name) << int(op.operation) << false;
        }
    }

    void everyFailingCallLeavesAWholeState()
    {
        QFETCH(int, operation);
        QFETCH(bool, backupsOn);
        const auto op = Operation(operation);
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        Tally& tally = tallies_[row];
        QStringList brokenRuns;
        // Warm up what happens once per program (random numbers, the time zone) outside the count.
        {
            StoreFixture warm;
            putTheUsersFiles(warm);
            runOperation(op, warm, 0, 0);
        }
        for (const int error : {ENOSPC, EIO, EMFILE, EACCES}) {
            for (int failAt = 1;; ++failAt) {
                QVERIFY2(failAt < 500, "the operation never ends");
                StoreFixture fx;
                fx.store.settings().setMakeBackups(backupsOn);
                putTheUsersFiles(fx);
                const Tree before = snapshot(fx.tmp.path());
                const RunOutcome outcome = runOperation(op, fx, failAt, error);
                const Injection seen = injection;
                kindsSeen_[row] |= seen.seen;
                if (!seen.hit)
                    break; // the operation made fewer calls: every point has been tried
                ++tally.runs;
                if (error == ENOSPC)
                    ++tally.failurePoints;
                if (!outcome.reported)
                    ++tally.reportedFailures;
                const bool removeIsDone = !QFileInfo::exists(fx.path(QStringLiteral("c.txt")));
                const QString broken = brokenInvariant(op, backupsOn, before, snapshot(fx.tmp.path()), outcome,
                                                       removeIsDone, seen.hitKind, &tally.leftBehind);
                if (!broken.isEmpty()) {
                    ++tally.broken;
                    brokenRuns << QStringLiteral("%1, call %2 failing with %3 (%4): %5")
                                      .arg(row)
                                      .arg(failAt)
                                      .arg(QString::fromLatin1(strerrorname_np(error)),
                                           QString::fromLatin1(kKindNames[seen.hitKind]), broken);
                }
            }
        }
        // The interception reached the calls that matter, or this proved nothing.
        QVERIFY(tally.failurePoints > 0);
        const unsigned kinds = kindsSeen_[row];
        QVERIFY2(kinds & (1u << kStat), "no stat was intercepted");
        if (op == Operation::WebStore || op == Operation::ControllerRead || op == Operation::StoreNew) {
            for (const Kind kind : {kOpen, kWrite, kSync, kLock})
                QVERIFY2(kinds & (1u << kind), kKindNames[kind]);
            QVERIFY2(kinds & (1u << (op == Operation::StoreNew ? kLink : kRename)), "the replacing was not reached");
        }
        if (backupsOn && op != Operation::StoreNew && op != Operation::Add)
            QVERIFY2(kinds & (1u << kRead), "the backup's copy was not reached");
        QVERIFY2(tally.broken == 0, qPrintable(brokenRuns.join(u'\n')));
    }

    // A file system that cannot flush at all (EINVAL, ENOTSUP) saves as before.
    void flushNotSupportedIsNoFailure()
    {
        for (const int error : {EINVAL, ENOTSUP}) {
            StoreFixture fx;
            fx.store.settings().setMakeBackups(true);
            putTheUsersFiles(fx);
            Result<void> saved;
            {
                const Armed armed(0, error, kSync);
                saved = fx.store.saveConfigTextToFile(QStringLiteral("c"), kNew);
            }
            QVERIFY(injection.hit);
            QVERIFY2(saved.ok(), qPrintable(saved.error()));
            QCOMPARE(fx.readBytes(QStringLiteral("c.txt")), kNew);
        }
    }

    void cleanupTestCase()
    {
        QString table = QStringLiteral(
            "| operation | failure points | runs (points × ENOSPC, EIO, EMFILE, EACCES) | "
            "reported failures | temporary files left by their own failed removal | broken invariants |\n"
            "|---|---|---|---|---|---|\n");
        int runs = 0;
        int broken = 0;
        for (auto it = tallies_.cbegin(); it != tallies_.cend(); ++it) {
            table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                         .arg(it.key())
                         .arg(it->failurePoints)
                         .arg(it->runs)
                         .arg(it->reportedFailures)
                         .arg(it->leftBehind)
                         .arg(it->broken);
            runs += it->runs;
            broken += it->broken;
        }
        writeReliabilitySection(
            QStringLiteral("injection"),
            QStringLiteral("## Failure injection\n\nEvery operation that replaces, renames or removes a configuration, "
                           "run with its n-th file-system call (open, read, write, flush, rename, link, unlink, mkdir, "
                           "chmod, lock, stat) failing, for every n it reaches and for ENOSPC, EIO, EMFILE and EACCES, "
                           "with backups on and off (%1). After each run, either success was reported and the new "
                           "state is whole, with a whole backup of the old text while backups are on, or failure was "
                           "reported and every file is byte for byte as before, no temporary file left (a whole "
                           "backup of the old text may stay).\n\n%2\n%3 runs, %4 broken invariants.\n")
                .arg(reportTime(), table)
                .arg(runs)
                .arg(broken));
    }
};

QTEST_GUILESS_MAIN(TestFaultInjection)
#include "tst_fault_injection.moc"
