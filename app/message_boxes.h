#pragma once

#include "common/user_interface.h"

#include <QFont>

// The real UserInterface: Qt message boxes, input box, our directory dialog and the desktop.
// Window thread only. Boxes are application-modal and have no owner window.
class MessageBoxes final : public UserInterface {
public:
    void showInfoMessage(const QString& text) override;
    void showWarningMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    bool confirmAction(const QString& text) override;
    void showApplicationError(const QString& message) override;
    QString inputText(const QString& caption, const QString& prompt) override;
    std::optional<QString> chooseDirectory(const QString& startText) override;
    void openWithDesktop(const QUrl& url) override;
    Outcome runWithProgress(const QString& text, const std::function<void()>& work,
                            const std::function<void()>& cancel) override;
    void dismissAll() override;

private:
    bool dismissing_ = false;
};

// The font of every box and dialog from now on: the main window's. Window thread only.
void useFontInBoxes(const QFont& font);

// Message texts break lines with "\r"; the boxes want "\n".
QString displayText(const QString& text);
