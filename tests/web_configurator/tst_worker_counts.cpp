/*
 * Replays short scripts of worker events on a WorkerCounts and compares its totals at the end. A
 * data row holds a bound, the script and the expected totals; followsTheRule() starts a fresh
 * counter for it, so no row depends on another. The sign of a T step is checked on the way, since
 * it is the answer expected of tookConnection(). No thread or socket is involved.
 */
#include "web_configurator/worker_counts.h"

#include <QTest>

// The server's rule for its workers, step by step. A step: S a worker started, T+ / T- a waiting
// worker took a connection and another is / is not to be started, D done with a connection,
// E a waiting worker ended.
class TestWorkerCounts : public QObject {
    Q_OBJECT
private slots:
    void followsTheRule_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("serving");
        QTest::addColumn<int>("most");
        QTest::addColumn<bool>("mayEnd");

        QTest::newRow("the last waiting one takes a connection") << 128 << "S T+ S" << 1 << 1 << 1 << false;
        QTest::newRow("another still waits") << 128 << "S T+ S S T-" << 1 << 2 << 2 << false;
        QTest::newRow("one below the bound") << 3 << "S T+ S T+ S" << 1 << 2 << 2 << false;
        // Three workers exist when the third connection is taken: none is left waiting, yet the
        // bound of 3 rules out a fourth, hence T-.
        QTest::newRow("the bound reached: none waits") << 3 << "S T+ S T+ S T-" << 0 << 3 << 3 << false;
        QTest::newRow("done at the bound waits again") << 3 << "S T+ S T+ S T- D" << 1 << 2 << 3 << false;
        QTest::newRow("and takes the next without a new one") << 3 << "S T+ S T+ S T- D T-" << 0 << 3 << 3 << false;
        QTest::newRow("a bound of one") << 1 << "S T- D T-" << 0 << 1 << 1 << false;
        // With a bound of 0 the connection is still counted: 1 serving, and no further worker is
        // asked for.
        QTest::newRow("no bound serves one at a time") << 0 << "S T-" << 0 << 1 << 1 << false;
        QTest::newRow("the only waiting one stays") << 128 << "S" << 1 << 0 << 0 << false;
        QTest::newRow("one of two waiting may end") << 128 << "S T+ S D" << 2 << 0 << 1 << true;
        QTest::newRow("after it ended the other stays") << 128 << "S T+ S D E" << 1 << 0 << 1 << false;
        // No S follows the first T+, so the worker asked for is not counted; D puts the only one
        // back to waiting, and its next connection asks again.
        QTest::newRow("no thread started: the done one takes the next") << 128 << "S T+ D T+" << 0 << 1 << 1 << false;
        QTest::newRow("busy then quiet") << 128 << "S T+ S T+ S T+ S D D D" << 4 << 0 << 3 << true;
    }

    void followsTheRule()
    {
        QFETCH(int, bound);
        QFETCH(QString, steps);
        WorkerCounts counts(bound);
        int step = 0;
        for (const QString& s : steps.split(' ')) {
            ++step;
            if (s == "S") {
                counts.started();
            } else if (s == "T+" || s == "T-") {
                const bool another = counts.tookConnection();
                QVERIFY2(another == (s == "T+"), qPrintable(QStringLiteral("step %1").arg(step)));
            } else if (s == "D") {
                counts.doneWithConnection();
            } else if (s == "E") {
                counts.ended();
            } else {
                QFAIL(qPrintable("unknown step " + s));
            }
        }
        QTEST(counts.waiting(), "waiting");
        QTEST(counts.serving(), "serving");
        QTEST(counts.mostServing(), "most");
        QTEST(counts.mayEndAfterLinger(), "mayEnd");
    }

    // A restart counts the most served anew from what is served now.
    void mostIsCountedAnew()
    {
        WorkerCounts counts(8);
        counts.started();
        QVERIFY(counts.tookConnection());
        counts.started();
        QVERIFY(counts.tookConnection());
        // Leaves 1 serving after a peak of 2, so the two numbers differ and a reset to 0 would
        // fail the last check.
        counts.doneWithConnection();
        QCOMPARE(counts.mostServing(), 2);
        counts.forgetMostServing();
        QCOMPARE(counts.mostServing(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWorkerCounts)
#include "tst_worker_counts.moc"
