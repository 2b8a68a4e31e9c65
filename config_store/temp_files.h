#pragma once

#include "common/unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <sys/types.h>

// Temporary files of this program's own naming: the name of the file they will become, a
// dot and six letters and digits ("office.txt.k3Fq9Z"), never all of one kind, so that a name
// a person gives a copy ("office.txt.backup", "office.txt.123456") is never taken for one.
// A temporary file is locked for as long as it is being written; one whose lock nobody holds
// is a leftover of a program that was stopped while writing.
// Paths are the file system's bytes. Any thread.
class TempFile final {
public:
    // Creates "<target>.XXXXXX" with the given mode (the umask applies); check isOpen().
    TempFile(const QByteArray& target, mode_t mode);
    // A temporary file that was not moved into place is removed.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool isOpen() const { return fd_.isValid(); }
    const QByteArray& path() const { return path_; }

    bool write(QByteArrayView bytes);
    // Sets the permission bits exactly and, where allowed, the group; then flushes to disk.
    bool finish(mode_t permissions, gid_t group);
    // Flushes to disk.
    bool finish();
    // Sets the permission bits exactly and, where allowed, the group.
    bool setPermissions(mode_t permissions, gid_t group);
    // Replaces `target` with this file.
    bool replace(const QByteArray& target);
    // Gives this file the name `target` only when that name is free; false with errno EEXIST
    // when it is taken.
    bool linkAsNew(const QByteArray& target);

private:
    QByteArray path_;
    UniqueFd fd_;
    bool placed_ = false; // the temporary name is gone: renamed into place
};

// True for "<prefix>" followed by six letters and digits not all of one kind.
bool isTempFileName(QByteArrayView fileName, QByteArrayView prefix);

// Removes the entries of `dir` (a path ending in "/") that `isLeftover` accepts by name,
// provided they are plain files whose lock nobody holds, that is, no save is writing them.
// Never follows a link; failures are silent.
void removeAbandonedFiles(const QByteArray& dir, const std::function<bool(QByteArrayView fileName)>& isLeftover);
