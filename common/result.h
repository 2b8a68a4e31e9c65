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
