#include "app/message_boxes.h"

#include "app/app_texts.h"
#include "app/directory_dialog.h"
#include "common/app_error.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QProgressDialog>
#include <thread>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

int showBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, displayText(text), buttons);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

} // namespace

QString displayText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

void MessageBoxes::showInfoMessage(const QString& text)
{
    showBox(QMessageBox::Information, QString(), text, QMessageBox::Ok);
}

void MessageBoxes::showWarningMessage(const QString& text)
{
    showBox(QMessageBox::Warning, AppTexts::warningCaption, text, QMessageBox::Ok);
}

void MessageBoxes::showErrorMessage(const QString& text)
{
    showBox(QMessageBox::Critical, AppTexts::errorCaption, text, QMessageBox::Ok);
}

bool MessageBoxes::confirmAction(const QString& text)
{
    return showBox(QMessageBox::Question, AppTexts::confirmCaption, text,
                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxes::showApplicationError(const QString& message)
{
    showBox(QMessageBox::Critical, AppTexts::applicationTitle, applicationErrorText(message),
            QMessageBox::Ok);
}

QString MessageBoxes::inputText(const QString& caption, const QString& prompt)
{
    QInputDialog dialog;
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setMaxLength(255);
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

bool MessageBoxes::chooseDirectory(const QString& startText, QString& path)
{
    DirectoryDialog dialog(startText, [](const QString& question) {
        QMessageBox box(QMessageBox::Question, AppTexts::dirDialogConfirmCaption, question, QMessageBox::NoButton);
        box.setTextFormat(Qt::PlainText);
        QAbstractButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        box.exec();
        return box.clickedButton() == yes;
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    path = dialog.path();
    return true;
}

void MessageBoxes::openWithDesktop(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

bool MessageBoxes::runWithProgress(const QString& text, const std::function<void()>& work,
                                   const std::function<void()>& cancel)
{
    QProgressDialog dialog(displayText(text), QStringLiteral("Отмена"), 0, 0);
    dialog.setWindowTitle(AppTexts::applicationTitle);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);

    QEventLoop loop;
    bool finished = false;
    bool cancelled = false;
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        if (!finished && !cancelled) {
            cancelled = true;
            cancel();
        }
    });
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, [&] {
            finished = true;
            loop.quit();
        }, Qt::QueuedConnection);
    });
    dialog.show();
    loop.exec();
    worker.join();
    return !cancelled;
}
