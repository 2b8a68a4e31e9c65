#pragma once

#include "common/failure.h"

#include <QString>
#include <optional>
#include <utility>

// How the operations between modules report what came of them:
// - Outcome: done, failed, or ended by the user's cancel, for work whose failure text is
//   carried elsewhere (a reply, a message already shown);
// - Result<T>: a value, or the Failure that says why there is none (Result<void>: done, or
//   that failure): the person's message, its kind (common/failure.h) and, where a system call
//   failed, its errno, so a caller acts on the kind and never looks at errno on the side;
// - AppError (common/app_error.h): thrown only for a failure that ends a whole handler and
//   goes to the application error box.
// At a system boundary, where the caller acts on the kind of ending rather than a message, an
// enum is the honest answer and stays one:
// - IoStatus (common/socket_io.h, in IoResult with its errno): a socket read or send, which
//   the server and the controller client each turn into their own answer or message;
// - ReadOutcome (web_configurator/request_reader.h): how a request's head and parameters
//   ended, which picks the HTTP answer;
// - TextFile::Status and ConfigFileStatus (config_store): a file read, and the window's
//   status line; SavedText: whether a file already holds what a save would write;
// - PullOutcome (pull/pull_run.h): one controller's line in a pull's report;
// - TempFile (config_store/temp_files.h): true or false with the errno of the step that
//   failed, as the C library calls it wraps; the store makes the person's reason of it.
// Everything the store does to a configuration's files (save, backup, listing the backups)
// returns Result, so the reason reaches the web answer, the window's box and the pull's report
// as it was found.
enum class Outcome { Ok, Failed, Cancelled };

// Why a Result holds no value: the person's message, what kind of failure it was and the
// errno of the system call that failed (0 when none did); converts to any Result<T>.
struct Failure {
    QString message;
    FailureKind kind = FailureKind::Other;
    int error = 0;
};

template <typename T> class [[nodiscard]] Result final {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }

    // The value, or `fallback` when there is none.
    T valueOr(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

    // Empty when ok().
    const QString& error() const { return failure_.message; }
    // Other when ok().
    FailureKind kind() const { return failure_.kind; }
    const Failure& failure() const { return failure_; }

private:
    std::optional<T> value_;
    Failure failure_;
};

template <> class [[nodiscard]] Result<void> final {
public:
    Result() = default;
    Result(Failure failure) : ok_(false), failure_(std::move(failure)) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const QString& error() const { return failure_.message; }
    FailureKind kind() const { return failure_.kind; }
    const Failure& failure() const { return failure_; }

private:
    bool ok_ = true;
    Failure failure_;
};
