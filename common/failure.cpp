#include "common/failure.h"

#include <QtGlobal>
#include <cerrno>

namespace {

// The one table of the errno values the program meets: their kind, the person's reason, and
// for a shortage of the program's own resources the web answer's text.
struct ErrnoRow {
    int error;
    FailureKind kind;
    const char* reason;   // UTF-8; null: the system's text
    const char* shortage; // null: not a shortage of the program's own
};

constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, FailureKind::NotFound, nullptr, nullptr},
    {ENOTDIR, FailureKind::NotFound, nullptr, nullptr},
    {EWOULDBLOCK, FailureKind::Busy, nullptr, nullptr},
    {EISDIR, FailureKind::NotPlainFile, nullptr, nullptr},
    {ENOSPC, FailureKind::NoSpace, "на диске нет места", nullptr},
    {EDQUOT, FailureKind::NoSpace, "превышена дисковая квота", nullptr},
    {EACCES, FailureKind::NoAccess, "нет прав на запись", nullptr},
    {EPERM, FailureKind::NoAccess, "нет прав на запись", nullptr},
    {EROFS, FailureKind::ReadOnly, "диск доступен только для чтения", nullptr},
    {EMFILE, FailureKind::TooManyFiles, "открыто слишком много файлов",
     "Cannot open file: too many open files in this program"},
    {ENFILE, FailureKind::TooManyFiles, "открыто слишком много файлов",
     "Cannot open file: too many open files in the system"},
    {ENOMEM, FailureKind::OutOfMemory, nullptr, "Cannot read file: out of memory"},
    {EIO, FailureKind::Io, "ошибка ввода-вывода", nullptr},
    {ENAMETOOLONG, FailureKind::BadInput, nullptr, nullptr},
};

const ErrnoRow* rowOf(int error)
{
    for (const ErrnoRow& row : kErrnoTable)
        if (row.error == error)
            return &row;
    return nullptr;
}

} // namespace

FailureKind failureKindOf(int error)
{
    // EAGAIN and EWOULDBLOCK are one value on Linux, two on some systems.
    if (error == EAGAIN)
        error = EWOULDBLOCK;
    const ErrnoRow* row = rowOf(error);
    return row ? row->kind : FailureKind::Other;
}

QString errnoReasonText(int error)
{
    const ErrnoRow* row = rowOf(error);
    return row && row->reason ? QString::fromUtf8(row->reason) : qt_error_string(error);
}

QString resourceShortageText(int error)
{
    const ErrnoRow* row = rowOf(error);
    return row && row->shortage ? QString::fromLatin1(row->shortage) : QString();
}
