// Reads a configuration from a controller ROUNDS times over one kept connection and prints
// the total milliseconds.   bench_controller_read <url> [rounds]
#include "controller_link/controller_client.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    ControllerClient client;
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        const ControllerReply reply = client.fetchUrlText(QString::fromLocal8Bit(argv[1]));
        if (reply.outcome != Outcome::Ok) {
            std::fprintf(stderr, "%s\n", qPrintable(reply.error));
            return 1;
        }
        bytes += reply.body.size();
    }
    std::printf("%lld %lld\n", static_cast<long long>(timer.elapsed()), static_cast<long long>(bytes));
    return 0;
}
