// vektand-controller-sim: controllers on this machine, for trying the program and for tests.

#include "common/open_file_limit.h"
#include "controller_sim/controller_simulator.h"

#include <csignal>
#include <cstdio>

namespace {

void printError(const QString& text)
{
    const QByteArray bytes = QStringLiteral("vektand-controller-sim: %1\n").arg(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Result<SimOptions> options = parseSimOptions(arguments);
    if (!options) {
        printError(options.error() + QStringLiteral("\nПодробнее: vektand-controller-sim --help"));
        return 2;
    }
    if (options->help) {
        std::fputs(simUsageText().toUtf8().constData(), stdout);
        return 0;
    }
    // A thousand controllers need a thousand listening sockets and more.
    raiseOpenFileLimit();

    // SIGINT and SIGTERM are taken by sigwait() below; every thread started from here on
    // keeps them blocked. A shell starts a background job with SIGINT ignored: undo that.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    ControllerSimulator simulator(*options);
    if (Result<void> started = simulator.start(); !started) {
        printError(started.error());
        return 2;
    }
    for (int i = 0; i < simulator.count(); ++i)
        std::printf("127.0.0.1:%u %s\n", unsigned(simulator.port(i)), simulator.serial(i).constData());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&quit, &signal);
    simulator.stop();
    return 0;
}
