// Lists a configurations directory ROUNDS times and prints the median in microseconds.
//   bench_listing <dir> [rounds]
#include "config_store/config_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    ConfigStore store;
    store.settings().setConfigsDir(QString::fromLocal8Bit(argv[1]));
    std::vector<qint64> times;
    qsizetype count = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        // The clock starts afresh in each round and covers the listing alone; storing the result
        // comes after it is read.
        timer.start();
        count = store.configNameList().size();
        times.push_back(timer.nsecsElapsed() / 1000);
    }
    std::sort(times.begin(), times.end());
    // With 21 rounds this is index 10, the eleventh value in order, so a few slow rounds do not
    // shift the figure.
    std::printf("%lld %lld\n", static_cast<long long>(times[times.size() / 2]), static_cast<long long>(count));
    return 0;
}
