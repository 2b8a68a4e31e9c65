#pragma once

#include <QString>

// Texts of the application shell, each in one place.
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
} // namespace AppTexts
