#pragma once

#include <QString>
#include <optional>
#include <utility>

// How the operations between modules report what came of them:
// - Outcome: done, failed, or ended by the user's cancel, for work whose failure text is
//   carried elsewhere (a reply, a message already shown);
// - Result<T>: a value, or the message that says why there is none (Result<void>: done,
//   or that message);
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

// The message of a failed Result; converts to any Result<T>.
struct Failure {
    QString message;
};

template <typename T> class [[nodiscard]] Result final {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.message)) {}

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

    // Empty when ok().
    const QString& error() const { return error_; }

private:
    std::optional<T> value_;
    QString error_;
};

template <> class [[nodiscard]] Result<void> final {
public:
    Result() = default;
    Result(Failure failure) : ok_(false), error_(std::move(failure.message)) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const QString& error() const { return error_; }

private:
    bool ok_ = true;
    QString error_;
};
