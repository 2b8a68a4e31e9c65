/*
 * Carries out the add, rename, remove and open actions on configuration files, working straight on
 * the file system and reporting through the user interface. A typed name passes one shared check
 * before adding or renaming, but that check is only a courtesy: the system call that follows
 * refuses a taken name by itself. Renaming and removing first ask the store for a backup and stop
 * if it fails. After a change the list is reloaded from the store, and only then is an entry
 * selected.
 */
#include "commands/config_commands.h"

#include "common/app_error.h"
#include "common/failure.h"
#include "common/file_name_text.h"
#include "common/log_categories.h"
#include "common/unique_fd.h"
#include "common/user_interface.h"
#include "config_store/config_files.h"
#include "config_store/store_failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace Texts {
const QString addCaption = QStringLiteral("Добавление конфигурации");
const QString addPrompt = QStringLiteral("Введите наименование конфигурации");
const QString renameCaption = QStringLiteral("Переименование конфигурации");
const QString renamePrompt = QStringLiteral("Введите новое наименование конфигурации");
const QString nameTaken = QStringLiteral("Файл конфигурации с таким именем уже существует!");
const QString renamed = QStringLiteral("Файл конфигурации успешно переименован");
const QString renameFailed = QStringLiteral("Ошибка при переименовании!");
const QString alreadyGone = QStringLiteral("Файл конфигурации уже отсутствует!");
const QString removeQuestion = QStringLiteral("Вы уверены, что хотите удалить файл конфигурации \"");
const QString notRemoved = QStringLiteral("Файл конфигурации не удалён.");
} // namespace Texts

// The reason shown when a new configuration file cannot be created, by the kind of the failure.
QString createFailureText(int error)
{
    // Kinds without a wording of their own keep the raw errno value in the text, so 28 arriving at
    // the default branch reads "I/O error 28".
    switch (failureKindOf(error)) {
    case FailureKind::NotFound:
    case FailureKind::BadInput:
        return QStringLiteral("Invalid filename");
    case FailureKind::NoAccess:
    case FailureKind::ReadOnly:
    case FailureKind::NotPlainFile:
        return QStringLiteral("File access denied");
    case FailureKind::TooManyFiles:
        return QStringLiteral("Too many open files");
    default:
        return QStringLiteral("I/O error %1").arg(error);
    }
}

} // namespace

bool renameWithoutReplacing(const QString& from, const QString& to)
{
    return renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to));
}

bool renameWithoutReplacing(const QByteArray& source, const QByteArray& target)
{
    // RENAME_NOREPLACE has the kernel test the target and rename in one step, leaving no gap in
    // which another program could create the target and lose it.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these codes lead to the fallback, as they can mean the flag or call is unsupported.
    // Others, such as EEXIST for a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without the no-replace rename: a hard link refuses a taken name too.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    // After the link both names lead to the same file, so dropping the old one completes the
    // rename. If that fails, the new name is taken away again and the caller gets false with the
    // old name still in place.
    if (::unlink(source.constData()) == 0)
        return true;
    if (::unlink(target.constData()) != 0)
        qCDebug(lcStore, "A second name of a file that was not renamed could not be removed: %s",
                qPrintable(qt_error_string(errno)));
    return false;
}

std::optional<QString> ConfigCommands::askFreeName(const QString& caption, const QString& prompt) const
{
    const QString name = ui_.inputText(caption, prompt);
    // Cancelling and confirming an empty field end alike, without a message.
    if (name.isEmpty())
        return std::nullopt;
    // Only an ordinary file counts as taken here. A directory of that name passes, and is caught
    // later when the file is created or renamed.
    if (isOrdinaryFile(store_.configFilePath(name))) {
        ui_.showErrorMessage(Texts::nameTaken);
        return std::nullopt;
    }
    return name;
}

void ConfigCommands::BAddConfigClick()
{
    const std::optional<QString> askedName = askFreeName(Texts::addCaption, Texts::addPrompt);
    if (!askedName)
        return;
    const QString& name = *askedName;
    const QByteArray path = store_.configFilePath(name);
    // Exclusive creation: a file that appeared since the check is never truncated.
    if (!openFile(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) {
        // Kept at once, because the file check below may overwrite errno.
        const int error = errno;
        if (error == EEXIST && isOrdinaryFile(path)) {
            ui_.showErrorMessage(Texts::nameTaken);
            return;
        }
        // EEXIST without an ordinary file means something else, such as a directory, holds the
        // name; it is reported as EACCES would be.
        throw AppError(createFailureText(error == EEXIST ? EACCES : error));
    }
    // Nothing was written, so the new configuration starts as an empty file. The reload comes
    // first because the entry must be in the list before it can be selected.
    list_.reloadConfigsList();
    list_.selectConfigInList(name);
}

void ConfigCommands::BRenameConfigClick()
{
    const std::optional<QString> newName = askFreeName(Texts::renameCaption, Texts::renamePrompt);
    if (!newName)
        return;
    const QByteArray newPath = store_.configFilePath(*newName);
    const QString current = list_.selectedConfigName();
    // While backups are on, a file whose backup could not be made keeps its name.
    if (const Result<void> backup = store_.backups().makeConfigFileBackup(current); !backup) {
        ui_.showErrorMessage(Texts::renameFailed + QStringLiteral("\n\n") + asSentence(backup.error()));
        return;
    }
    // The name was free when asked for, but the backup took time since; a target that appeared
    // meanwhile makes this fail instead of being replaced.
    if (!renameWithoutReplacing(store_.configFilePath(current), newPath)) {
        ui_.showErrorMessage(Texts::renameFailed);
        return;
    }
    list_.reloadConfigsList();
    list_.selectConfigInList(*newName);
    ui_.showInfoMessage(Texts::renamed);
}

void ConfigCommands::BRemoveConfigClick()
{
    const std::optional<QString> name = list_.currentListEntry();
    if (!name)
        return;
    const QByteArray path = store_.configFilePath(*name);
    if (!isOrdinaryFile(path)) {
        ui_.showWarningMessage(Texts::alreadyGone);
        // The file went away behind the list's back, so the reload drops the stale entry.
        list_.reloadConfigsList();
        return;
    }
    // Name and path were fixed before the question, so the file removed is the one named in it,
    // even if the list's selection changes while the box is open.
    if (!ui_.confirmAction(Texts::removeQuestion + *name + u'"'))
        return;
    // While backups are on, a file whose backup could not be made stays.
    if (const Result<void> backup = store_.backups().makeConfigFileBackup(*name); !backup) {
        ui_.showErrorMessage(Texts::notRemoved + QStringLiteral("\n\n") + asSentence(backup.error()));
        return;
    }
    // The list that follows shows whether the file went.
    if (::unlink(path.constData()) != 0)
        qCDebug(lcStore, "A configuration file could not be removed: %s", qPrintable(qt_error_string(errno)));
    list_.reloadConfigsList();
}

void ConfigCommands::BEditConfigClick()
{
    ui_.openWithDesktop(QUrl(QStringLiteral("http://localhost:") + list_.webPortText(), QUrl::TolerantMode));
}

void ConfigCommands::BEditConfigManuallyClick()
{
    QByteArray path = store_.configFilePath(list_.selectedConfigName());
    // A file URL needs an absolute path, so a relative one is completed with the working
    // directory, in bytes to keep the name exact.
    if (!path.startsWith('/'))
        path = QFile::encodeName(QDir::currentPath()) + '/' + path;
    // A file name that is not UTF-8 travels percent-encoded byte for byte.
    if (!isWellFormedUtf8(path)) {
        // Slashes are left as separators, while a byte such as 0xE9 becomes "%E9". Going through
        // QString instead could lose it.
        ui_.openWithDesktop(QUrl::fromEncoded("file://" + path.toPercentEncoding("/")));
        return;
    }
    ui_.openWithDesktop(QUrl::fromLocalFile(QFileInfo(QFile::decodeName(path)).absoluteFilePath()));
}
