#pragma once

#include <QString>
#include <exception>
#include <functional>

class UserInterface;

// An error that ends the operation in which it arose; the handler guard shows its message
// in the application error box and the program goes on.
class AppError final : public std::exception {
public:
    explicit AppError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The text of the application error box: a full stop is added when the message is not
// empty and its last character sorts after ".", so "…directory" gains one and "…'name'" not.
QString applicationErrorText(const QString& message);

// Runs one event handler; an error escaping it is shown with showApplicationError.
// Returns false when the handler ended with an error.
bool runGuarded(UserInterface& ui, const std::function<void()>& handler);
