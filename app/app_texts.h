#pragma once

#include <QString>

// The window's own texts, each in one place: captions, the status line, the web port's
// messages, the progress box and the directory dialog. Each command keeps its texts at the top
// of its file (commands/config_commands.cpp, commands/controller_commands.cpp); the reasons the store and
// the controller link give are theirs (config_store/store_failures.cpp,
// controller_link/reply_reader.cpp), as the page and the headless modes show them too.
namespace AppTexts {
inline const QString applicationTitle = QStringLiteral("Помощник конфигурирования Вектан-Д и Вектан-ДК");
inline const QString warningCaption = QStringLiteral("Внимание");
inline const QString errorCaption = QStringLiteral("Ошибка");
inline const QString confirmCaption = QStringLiteral("Подтвердите действие");

inline const QString dirDialogCaption = QStringLiteral("Select Directory");
inline const QString dirDialogName = QStringLiteral("Directory &Name:");
inline const QString dirDialogTree = QStringLiteral("&Directories:");
inline const QString dirDialogDrives = QStringLiteral("D&rives:");
inline const QString dirDialogFiles = QStringLiteral("&Files: (*.*)");
inline const QString dirDialogCreateQuestion = QStringLiteral("The specified directory does not exist. Create it?");
inline const QString dirDialogConfirmCaption = QStringLiteral("Confirm");
inline const QString unableToCreateDirectory = QStringLiteral("Unable to create directory");

inline const QString statusPrefix = QStringLiteral("Файл конфигурации \"");
inline const QString statusNotFound = QStringLiteral("\" не найден в каталоге");
inline const QString statusEmpty = QStringLiteral("\" является пустым");
inline const QString statusFound = QStringLiteral("\" найден и корректен");

inline const QString webPortInvalid = QStringLiteral("Ошибочный Web-порт, нужно указать число от 1 до 65535");
inline const QString webServerStartFailed = QStringLiteral("Ошибка при попытке запуска Web-сервера на порту ");
inline const QString webServerPortTaken = QStringLiteral("\rВозможно порт занят другим приложением.\r\r");

inline const QString progressCancel = QStringLiteral("Отмена");
inline const QString progressCancelling = QStringLiteral("Отмена…");
} // namespace AppTexts
