#include "app/message_boxes.h"

#include "app/app_texts.h"
#include "app/directory_dialog.h"
#include "common/app_error.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <optional>
#include <thread>

namespace {

std::optional<QFont>& boxFont()
{
    static std::optional<QFont> font;
    return font;
}

// Boxes and dialogs have no owner window to take a font from; they take the main window's.
void useWindowFont(QWidget& dialog)
{
    if (boxFont())
        dialog.setFont(*boxFont());
}

int showBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QMessageBox::StandardButtons buttons)
{
    // An empty title would be replaced by the application's name; a blank one stays blank.
    QMessageBox box(icon, caption.isEmpty() ? QStringLiteral(" ") : caption, displayText(text), buttons);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    useWindowFont(box);
    return box.exec();
}

} // namespace

void useFontInBoxes(const QFont& font)
{
    boxFont() = font;
}

QString displayText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

void MessageBoxes::showInfoMessage(const QString& text)
{
    if (dismissing_)
        return;
    showBox(QMessageBox::Information, QString(), text, QMessageBox::Ok);
}

void MessageBoxes::showWarningMessage(const QString& text)
{
    if (dismissing_)
        return;
    showBox(QMessageBox::Warning, AppTexts::warningCaption, text, QMessageBox::Ok);
}

void MessageBoxes::showErrorMessage(const QString& text)
{
    if (dismissing_)
        return;
    showBox(QMessageBox::Critical, AppTexts::errorCaption, text, QMessageBox::Ok);
}

bool MessageBoxes::confirmAction(const QString& text)
{
    if (dismissing_)
        return false;
    return showBox(QMessageBox::Question, AppTexts::confirmCaption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void MessageBoxes::showApplicationError(const QString& message)
{
    if (dismissing_)
        return;
    showBox(QMessageBox::Critical, AppTexts::applicationTitle, applicationErrorText(message), QMessageBox::Ok);
}

QString MessageBoxes::inputText(const QString& caption, const QString& prompt)
{
    if (dismissing_)
        return QString();
    QInputDialog dialog;
    useWindowFont(dialog);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setMaxLength(255);
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

std::optional<QString> MessageBoxes::chooseDirectory(const QString& startText)
{
    if (dismissing_)
        return std::nullopt;
    DirectoryDialog dialog(startText, [](const QString& question) {
        return showBox(QMessageBox::Question, AppTexts::dirDialogConfirmCaption, question,
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    useWindowFont(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.path();
}

void MessageBoxes::dismissAll()
{
    dismissing_ = true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || !dialog->isVisible())
            continue;
        // cancel() alone only resets the box; its canceled signal is what reaches the work.
        if (auto* progress = qobject_cast<QProgressDialog*>(dialog))
            Q_EMIT progress->canceled();
        else
            dialog->reject();
    }
}

void MessageBoxes::openWithDesktop(const QUrl& url)
{
    if (dismissing_)
        return;
    QDesktopServices::openUrl(url);
}

Outcome MessageBoxes::runWithProgress(const QString& text, const std::function<void()>& work,
                                      const std::function<void()>& cancel)
{
    if (dismissing_)
        return Outcome::Cancelled;
    QProgressDialog dialog(displayText(text), AppTexts::progressCancel, 0, 0);
    useWindowFont(dialog);
    dialog.setWindowTitle(AppTexts::applicationTitle);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);

    QEventLoop loop;
    bool finished = false;
    bool cancelled = false;
    // However the person dismisses the box, it stays up until the work has ended, so the
    // window takes no second command meanwhile.
    const auto onCancel = [&] {
        if (finished)
            return;
        if (!cancelled) {
            cancelled = true;
            cancel();
            dialog.setLabelText(AppTexts::progressCancelling);
            for (QPushButton* button : dialog.findChildren<QPushButton*>())
                button->setEnabled(false);
        }
        dialog.show();
    };
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, onCancel);
    QObject::connect(&dialog, &QDialog::rejected, &loop, onCancel); // Escape closes without "canceled"
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                finished = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    dialog.show();
    loop.exec();
    // The loop can also end from outside (a quit signal ends every loop): the work is then
    // cancelled like from the box, or the wait below would last as long as the work.
    if (!finished && !cancelled) {
        cancelled = true;
        cancel();
    }
    worker.join();
    return cancelled ? Outcome::Cancelled : Outcome::Ok;
}
