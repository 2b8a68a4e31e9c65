/*
 * Turns the errno of a failed save step, or a known conflict, into a Russian message for display.
 * The functions keep no state and only build strings, so the caller passes in the error code it
 * kept from the failing step. Backup and write failures share one table of reasons, which the
 * backup text consults only after its own directory cases.
 */
#include "config_store/store_failures.h"

#include <QtGlobal>
#include <cerrno>

namespace {

// The system's reason in words; errno texts that people meet on a desktop are said in Russian.
QString reasonText(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EDQUOT:
        return QStringLiteral("превышена дисковая квота");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    default:
        // Codes without a phrase here keep the system's own wording, which need not be Russian.
        return qt_error_string(error);
    }
}

} // namespace

QString backupFailureText(int error)
{
    QString why;
    // These codes are taken before reasonText() because here they concern the backup directory
    // itself: EEXIST names a file in its place, while EACCES falls through to the shared reason.
    switch (error) {
    case ENOTDIR:
    case EEXIST:
        why = QStringLiteral("на месте каталога backup находится файл");
        break;
    case ELOOP:
        why = QStringLiteral("каталог backup является ссылкой");
        break;
    default:
        why = reasonText(error);
    }
    const QString whatToDo = error == ENOSPC || error == EDQUOT ? QStringLiteral("Освободите место на диске")
                                                                : QStringLiteral("Устраните причину");
    // Both values go in with one arg() call, so a "%2" inside the reason would not be replaced.
    return QStringLiteral("не удалось создать резервную копию текущего текста файла (%1). %2 или отключите "
                          "резервные копии в окне программы («Сохранять рез. копии файлов»); файл не изменён.")
        .arg(why, whatToDo);
}

QString writeFailureText(int error)
{
    return QStringLiteral("не удалось записать файл конфигурации (%1); файл не изменён.").arg(reasonText(error));
}

QString heldFailureText()
{
    return QStringLiteral("файл конфигурации занят другой программой; файл не изменён. Попробуйте ещё раз.");
}

QString notPlainFileFailureText()
{
    return QStringLiteral("на месте файла конфигурации находится не обычный файл; ничего не изменено.");
}

QString replacedMeanwhileText()
{
    return QStringLiteral("файл конфигурации в это же время сохранён другим запросом; этот текст не записан. "
                          "Попробуйте ещё раз.");
}

QString asSentence(const QString& text)
{
    // The empty check comes first because front() needs at least one character.
    return text.isEmpty() ? text : text.front().toUpper() + text.mid(1);
}
