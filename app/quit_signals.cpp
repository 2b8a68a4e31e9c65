#include "app/quit_signals.h"

#include "common/unique_fd.h"

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned kGraceSeconds = 2;
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The one thing the handler may touch: the descriptor it writes a byte to, -1 while no pipe is
// there. The pipe itself is owned by a QuitSignalPipe.
std::atomic<int> signalWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
volatile sig_atomic_t signalled = 0;

void onQuitSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    if (const int fd = signalWriteFd.load(std::memory_order_relaxed); fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, &byte, 1);
    if (!signalled) {
        signalled = 1;
        ::alarm(kGraceSeconds);
    }
    errno = savedErrno;
}

// The orderly end took too long (a thread that does not come back, a box that will not close).
void onGraceOver(int)
{
    ::_exit(0);
}

void setHandler(int sig, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(sig, &action, nullptr);
}

// Both ends of the socket pair that carries a signal from its handler to the event loop. Lives
// as long as the context it was made for; when it goes, the signals get their usual meaning
// back before the descriptors close, so no handler writes into a descriptor number that has
// meanwhile been given to something else.
class QuitSignalPipe final : public QObject {
public:
    QuitSignalPipe(UniqueFd readEnd, UniqueFd writeEnd, QObject* context, std::function<void()> onSignal)
        : QObject(context), readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)),
          notifier_(readEnd_.get(), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, context, [this, onSignal = std::move(onSignal)] {
            char buffer[16];
            while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
            }
            onSignal();
        });
        signalWriteFd.store(writeEnd_.get());
    }
    ~QuitSignalPipe() override
    {
        for (const int sig : kQuitSignals)
            setHandler(sig, SIG_DFL, 0);
        signalWriteFd.store(-1);
    }
    QuitSignalPipe(const QuitSignalPipe&) = delete;
    QuitSignalPipe& operator=(const QuitSignalPipe&) = delete;

private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    // Declared after the descriptors, so it stops watching before they close.
    QSocketNotifier notifier_;
};

} // namespace

void endOnQuitSignals(QObject* context, std::function<void()> onSignal)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return;
    new QuitSignalPipe(UniqueFd(ends[1]), UniqueFd(ends[0]), context, std::move(onSignal));
    setHandler(SIGALRM, onGraceOver, 0);
    for (const int sig : kQuitSignals)
        setHandler(sig, onQuitSignal, SA_RESTART);
}
