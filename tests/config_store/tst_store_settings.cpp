/*
 * One thread keeps switching the configs directory between two strings of different length while
 * another reads it, and the test passes only if no read gives anything but an empty value or one
 * of the two strings whole.
 */
#include "config_store/store_settings.h"

#include <QTest>
#include <QThread>
#include <atomic>

class TestStoreSettings : public QObject {
    Q_OBJECT
private slots:
    void valuesAreCopiesUnderConcurrentChange()
    {
        StoreSettings settings;
        const QString a(200, u'a');
        const QString b(300, u'b');
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        QThread* reader = QThread::create([&] {
            while (!stop) {
                const QString dir = settings.configsDir();
                if (!(dir.isEmpty() || dir == a || dir == b))
                    ++torn;
            }
        });
        reader->start();
        for (int i = 0; i < 20000; ++i)
            settings.setConfigsDir(i % 2 ? a : b);
        // Set before the wait, since the reader's loop has no other end.
        stop = true;
        QVERIFY(reader->wait(10000));
        delete reader;
        QCOMPARE(torn.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStoreSettings)
#include "tst_store_settings.moc"
