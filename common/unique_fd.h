#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

// Owns one open descriptor (socket, eventfd, file) and closes it when it goes, so no error
// path needs a close of its own. Move-only; -1 holds nothing.
class UniqueFd final {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    explicit operator bool() const { return isValid(); }

    // Closes what is held and takes `fd` (or nothing).
    void reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0)
            ::close(old);
    }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// openat(2), tried again when a signal interrupts it; errno tells why nothing is held.
inline UniqueFd openFileAt(int dirFd, const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(dirFd, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// open(2), tried again when a signal interrupts it; errno tells why nothing is held.
inline UniqueFd openFile(const char* path, int flags, mode_t mode = 0)
{
    return openFileAt(AT_FDCWD, path, flags, mode);
}
