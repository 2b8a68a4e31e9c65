#pragma once

#include "common/unique_fd.h"

#include <cerrno>
#include <dirent.h>
#include <memory>

// Owns one open directory listing and closes it when it goes, whatever leaves the scope (a
// return, an exception thrown by a callback). Empty when the directory could not be opened;
// errno then tells why.
class DirStream final {
public:
    // The listing of the directory `dirFd` is open on; the stream owns the descriptor from
    // then on, or closes it if no stream can be made.
    static DirStream fromFd(UniqueFd dirFd)
    {
        DirStream stream;
        if (!dirFd)
            return stream;
        stream.dir_.reset(::fdopendir(dirFd.get()));
        if (stream.dir_) {
            (void)dirFd.release();
        } else {
            const int error = errno;
            dirFd.reset();
            errno = error;
        }
        return stream;
    }

    static DirStream open(const char* path)
    {
        DirStream stream;
        stream.dir_.reset(::opendir(path));
        return stream;
    }

    explicit operator bool() const { return bool(dir_); }
    // The descriptor for *at() calls on the directory's entries; the stream still owns it.
    int fd() const { return ::dirfd(dir_.get()); }
    // The next entry, or null at the end; valid until the next call.
    const dirent* next() { return ::readdir(dir_.get()); }

private:
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Closer> dir_;
};
