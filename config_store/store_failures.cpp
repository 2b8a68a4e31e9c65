/*
 * Turns the reason a save stopped into a Failure holding Russian text and a kind. The functions
 * share no state; two take the errno of the failed step, the others describe a fixed condition.
 */
#include "config_store/store_failures.h"

#include <cerrno>

Failure backupFailure(int error)
{
    QString why;
    // The general mapping of the errno stands unless a case below replaces it: ENOTDIR, EEXIST and
    // ELOOP become NotPlainFile.
    FailureKind kind = failureKindOf(error);
    switch (error) {
    case ENOTDIR:
    case EEXIST:
        why = QStringLiteral("на месте каталога backup находится файл");
        kind = FailureKind::NotPlainFile;
        break;
    case ELOOP:
        why = QStringLiteral("каталог backup является ссылкой");
        kind = FailureKind::NotPlainFile;
        break;
    default:
        why = errnoReasonText(error);
    }
    // Chosen by kind, not errno, so whatever failureKindOf maps to NoSpace gets the advice to free
    // disk space.
    const QString whatToDo = kind == FailureKind::NoSpace ? QStringLiteral("Освободите место на диске")
                                                          : QStringLiteral("Устраните причину");
    // Both texts go in with one arg() call, so a "%2" inside the reason would not be taken for a
    // placeholder.
    return {QStringLiteral("не удалось создать резервную копию текущего текста файла (%1). %2 или отключите "
                           "резервные копии в окне программы («Сохранять рез. копии файлов»); файл не изменён.")
                .arg(why, whatToDo),
            kind, error};
}

Failure writeFailure(int error)
{
    return {QStringLiteral("не удалось записать файл конфигурации (%1); файл не изменён.").arg(errnoReasonText(error)),
            failureKindOf(error), error};
}

Failure heldFailure()
{
    return {QStringLiteral("файл конфигурации занят другой программой; файл не изменён. Попробуйте ещё раз."),
            FailureKind::Busy, EWOULDBLOCK};
}

Failure notPlainFileFailure()
{
    return {QStringLiteral("на месте файла конфигурации находится не обычный файл; ничего не изменено."),
            FailureKind::NotPlainFile};
}

Failure replacedMeanwhileFailure()
{
    return {QStringLiteral("файл конфигурации в это же время сохранён другим запросом; этот текст не записан. "
                           "Попробуйте ещё раз."),
            FailureKind::ReplacedMeanwhile};
}

QString asSentence(const QString& text)
{
    // front() needs at least one character, so empty text returns unchanged.
    return text.isEmpty() ? text : text.front().toUpper() + text.mid(1);
}
