#pragma once

#include "common/result.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Everything the commands ask of the person at the screen. The window supplies message boxes
// and dialogs; tests supply a scripted stand-in. All calls happen on the window's thread and
// block until answered.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    virtual void showInfoMessage(const QString& text) = 0;
    virtual void showWarningMessage(const QString& text) = 0;
    virtual void showErrorMessage(const QString& text) = 0;
    // True only when the person answered Yes.
    virtual bool confirmAction(const QString& text) = 0;
    // Shows the message of an error that ended an operation (full-stop rule applied inside).
    virtual void showApplicationError(const QString& message) = 0;

    // One-line input box with at most 255 characters; an empty text on Cancel.
    virtual QString inputText(const QString& caption, const QString& prompt) = 0;
    // The directory chooser: the accepted text, or nothing when the person cancelled.
    virtual std::optional<QString> chooseDirectory(const QString& startText) = 0;
    // Hands a URL (web page or local file) to the desktop.
    virtual void openWithDesktop(const QUrl& url) = 0;
    // Runs `work` off the window's thread while a modal box shows `text` and offers
    // "Отмена"; the window keeps repainting but takes no other command. `cancel` is called on
    // the window's thread when the person cancels. Returns when `work` has ended, and the
    // box stays up until then, also after a cancel: Ok, or Cancelled when the person cancelled.
    virtual Outcome runWithProgress(const QString& text, const std::function<void()>& work,
                                    const std::function<void()>& cancel) = 0;

    // The program is ending: every open box or dialog is closed as if the person had
    // dismissed it (a progress box as if cancelled), and every later one answers at once
    // the same way without being shown.
    virtual void dismissAll() {}
};
