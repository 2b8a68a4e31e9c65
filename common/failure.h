#pragma once

#include <QString>

// What kind of failure a step met, for callers that act on the kind rather than on the words:
// the status of a web answer, the window's wording, whether trying again may help.
enum class FailureKind {
    Other,
    NotFound,          // no such file, or a directory on the way is missing
    Busy,              // another save holds the file at this moment
    ReplacedMeanwhile, // another save replaced the file, or took the name, while this one ran
    NotPlainFile,      // something other than a plain file (or directory) is in the way
    NoSpace,           // the disk is full, or the quota used up
    NoAccess,          // no permission
    ReadOnly,          // a file system mounted read-only
    TooManyFiles,      // no descriptor left: this program's limit or the system's
    OutOfMemory,
    Io,       // the device failed
    BadInput, // a name or request that cannot be used as it is
};

// The kind of an errno value. Values the table does not know are Other.
FailureKind failureKindOf(int error);

// The errno value's reason as the person reads it, in Russian where people meet it on a
// desktop (a full disk, no permission, too many open files), else the system's own text.
QString errnoReasonText(int error);

// For a web answer, when the error means this program ran short of descriptors or memory (its
// own failure, not the file's): what it could not do and why, in English; else empty.
QString resourceShortageText(int error);
