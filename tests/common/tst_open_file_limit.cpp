/*
 * Checks that raiseOpenFileLimit lifts the soft limit on open files as far as it can go, returns
 * the new value and leaves the hard limit alone. Each row first lowers the soft limit or keeps it,
 * and getrlimit then tells what really holds.
 */
#include "common/open_file_limit.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <sys/resource.h>

namespace {
// The soft limit that raising can reach: the hard limit, or fs.nr_open when that is unlimited.
rlim_t reachableLimit(const rlimit& limit)
{
    if (limit.rlim_max != RLIM_INFINITY)
        return limit.rlim_max;
    QFile most(QStringLiteral("/proc/sys/fs/nr_open"));
    return most.open(QIODevice::ReadOnly) ? rlim_t(most.readAll().trimmed().toULongLong()) : limit.rlim_max;
}
} // namespace

class TestOpenFileLimit : public QObject {
    Q_OBJECT
private slots:
    void softLimitIsRaisedToTheHardOne_data()
    {
        QTest::addColumn<int>("soft"); // -1: left where it is
        QTest::newRow("a session's usual 1024") << 1024;
        QTest::newRow("very low") << 64;
        QTest::newRow("as it is") << -1;
    }

    void softLimitIsRaisedToTheHardOne()
    {
        QFETCH(int, soft);
        rlimit original{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &original) == 0);
        // The limits apply to the whole process, so they are put back even when a check ends the
        // test early.
        const auto restore = qScopeGuard([original] { ::setrlimit(RLIMIT_NOFILE, &original); });
        if (soft >= 0) {
            // A soft limit above the hard one would be refused by setrlimit, and an equal one
            // would leave nothing to raise.
            if (original.rlim_max != RLIM_INFINITY && rlim_t(soft) >= original.rlim_max)
                QSKIP("the hard limit is not above this soft one here");
            rlimit lowered = original;
            // Only the soft value is lowered, because an unprivileged process could not raise a
            // lowered hard limit again.
            lowered.rlim_cur = rlim_t(soft);
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        }
        const qint64 raised = raiseOpenFileLimit();
        rlimit now{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &now) == 0);
        QCOMPARE(now.rlim_cur, reachableLimit(original));
        QCOMPARE(now.rlim_max, original.rlim_max);
        QCOMPARE(raised, qint64(now.rlim_cur));
    }
};

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "tst_open_file_limit.moc"
