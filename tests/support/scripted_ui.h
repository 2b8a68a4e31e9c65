#pragma once

#include "common/app_error.h"
#include "common/user_interface.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// A UserInterface that answers from prepared queues and records every call as
// "kind: text", so a test can drive any command without a person.
class ScriptedUi final : public UserInterface {
public:
    QStringList calls;
    QQueue<bool> confirmAnswers;      // empty queue answers No
    QQueue<QString> inputAnswers;     // empty queue answers Cancel (empty text)
    QQueue<QString> directoryAnswers; // a null string means Cancel
    QList<QUrl> opened;
    // When set, the person presses "Отмена" once this holds (looked at every millisecond, from
    // the test's thread, while the work runs); unset, the work runs to its end.
    std::function<bool()> cancelProgressWhen;

    void showInfoMessage(const QString& text) override { calls << QStringLiteral("info: ") + text; }
    void showWarningMessage(const QString& text) override { calls << QStringLiteral("warning: ") + text; }
    void showErrorMessage(const QString& text) override { calls << QStringLiteral("error: ") + text; }
    bool confirmAction(const QString& text) override
    {
        calls << QStringLiteral("confirm: ") + text;
        return !confirmAnswers.isEmpty() && confirmAnswers.dequeue();
    }
    void showApplicationError(const QString& message) override
    {
        calls << QStringLiteral("application error: ") + applicationErrorText(message);
    }
    QString inputText(const QString& caption, const QString& prompt) override
    {
        calls << QStringLiteral("input: ") + caption + u'|' + prompt;
        return inputAnswers.isEmpty() ? QString() : inputAnswers.dequeue();
    }
    std::optional<QString> chooseDirectory(const QString& startText) override
    {
        calls << QStringLiteral("choose directory: ") + startText;
        const QString answer = directoryAnswers.isEmpty() ? QString() : directoryAnswers.dequeue();
        if (answer.isNull())
            return std::nullopt;
        return answer;
    }
    void openWithDesktop(const QUrl& url) override
    {
        calls << QStringLiteral("open: ") + url.toString();
        opened << url;
    }
    Outcome runWithProgress(const QString& text, const std::function<void()>& work,
                            const std::function<void()>& cancel) override
    {
        calls << QStringLiteral("progress: ") + text;
        if (!cancelProgressWhen) {
            work();
            return Outcome::Ok;
        }
        std::atomic<bool> workDone{false};
        std::thread worker([&] {
            work();
            workDone = true;
        });
        while (!workDone && !cancelProgressWhen())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool cancelled = !workDone;
        if (cancelled)
            cancel();
        worker.join();
        return cancelled ? Outcome::Cancelled : Outcome::Ok;
    }
};
