#pragma once

#include "common/unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <fcntl.h>
#include <functional>
#include <sys/types.h>

// Temporary files of this program's own naming: the name of the file they will become, the
// marker ".vektand-tmp-" and six letters and digits ("office.txt.vektand-tmp-k3Fq9Z"). No
// person names a file so, and only names of exactly that form are ever taken for one of ours:
// a copy a user made ("office.txt.bak001", "report.txt.Q1data") is never touched.
// A temporary file is locked for as long as it is being written; one whose lock nobody holds
// is a leftover of a program that was stopped while writing.
// Paths are the file system's bytes, relative to a directory descriptor (AT_FDCWD: the
// current directory, or absolute). Any thread.
class TempFile final {
public:
    // Creates "<target>.vektand-tmp-XXXXXX" in `dirFd` with the given mode (the umask
    // applies); check isOpen(), and error() for why not. `dirFd` must outlive this object.
    TempFile(const QByteArray& target, mode_t mode, int dirFd = AT_FDCWD);
    // A temporary file that was not moved into place is removed.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool isOpen() const { return fd_.isValid(); }
    const QByteArray& path() const { return path_; }
    // errno of the last step that failed.
    int error() const { return error_; }

    bool write(QByteArrayView bytes);
    // Sets the permission bits exactly and, where allowed, the group; then flushes to disk.
    bool finish(mode_t permissions, gid_t group);
    // Flushes to disk. A flush that fails (EIO, ENOSPC, EDQUOT) fails: the bytes may not be on
    // the disk. Only a file system that cannot flush (EINVAL, ENOTSUP) lets it go on.
    bool finish();
    // Sets the permission bits exactly and, where allowed, the group.
    bool setPermissions(mode_t permissions, gid_t group);
    // Replaces `target` (in the same directory) with this file, and lets its lock go: the file
    // is the configuration from now on, and others may lock it.
    bool replace(const QByteArray& target);
    // Gives this file the name `target` only when that name is free; false with errno EEXIST
    // when it is taken.
    bool linkAsNew(const QByteArray& target);

private:
    bool failed();

    int dirFd_ = AT_FDCWD;
    QByteArray path_;
    UniqueFd fd_;
    int error_ = 0;
    bool placed_ = false; // the temporary name is gone: renamed into place
};

// The marker between a temporary file's target name and its six letters and digits.
inline constexpr QByteArrayView kTempMarker = ".vektand-tmp-";

// True for "<prefix>.vektand-tmp-" followed by six letters and digits.
bool isTempFileName(QByteArrayView fileName, QByteArrayView prefix);
// True for any "<...>.txt.vektand-tmp-XXXXXX": a temporary configuration or backup.
bool isAnyTempFileName(QByteArrayView fileName);

// Removes the entries of `dir` (a path ending in "/") that `isLeftover` accepts by name,
// provided they are plain files whose lock nobody holds, that is, no save is writing them.
// Never follows a link; failures are silent.
void removeAbandonedFiles(const QByteArray& dir, const std::function<bool(QByteArrayView fileName)>& isLeftover);
// The same in a directory already opened (nothing held: nothing to do).
void removeAbandonedFiles(UniqueFd dirFd, const std::function<bool(QByteArrayView fileName)>& isLeftover);
