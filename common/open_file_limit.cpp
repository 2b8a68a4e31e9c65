#include "common/open_file_limit.h"

#include <cstdio>
#include <limits>
#include <sys/resource.h>

namespace {

// The most descriptors Linux gives one process, whatever the limits say.
rlim_t systemMostOpenFiles()
{
    unsigned long long most = 0;
    if (std::FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
        if (std::fscanf(f, "%llu", &most) != 1)
            most = 0;
        std::fclose(f);
    }
    return rlim_t(most);
}

} // namespace

qint64 raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // An unlimited hard limit cannot be the soft one: Linux takes at most fs.nr_open.
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            const rlim_t most = systemMostOpenFiles();
            if (most > limit.rlim_cur) {
                raised.rlim_cur = most;
                ::setrlimit(RLIMIT_NOFILE, &raised);
            }
        }
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return -1;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max() : qint64(limit.rlim_cur);
}
