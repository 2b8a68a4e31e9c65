#pragma once

#include <QString>

// Why a configuration was not replaced, as the person reads it: after "Не сохранено: " on the
// configurator page, and under the window's own message in its error boxes. Each begins with a
// small letter and ends with a full stop. `error` is the errno of the step that failed.

// The backup of the text about to be replaced could not be made whole: says why and what to do
// (free space, or switch backups off in the window).
QString backupFailureText(int error);
// The new text could not be written or flushed to disk, or put in the old one's place.
QString writeFailureText(int error);
// Another save holds the configuration's file at this moment.
QString heldFailureText();
// Something other than a plain file is in the configuration's place.
QString notPlainFileFailureText();
// The configuration's file was replaced by another save while this one was under way.
QString replacedMeanwhileText();

// The same text with its first letter capitalised, to stand on a line of its own.
QString asSentence(const QString& text);
