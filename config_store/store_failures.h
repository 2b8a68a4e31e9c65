#pragma once

#include "common/result.h"

#include <QString>

// Why a configuration was not replaced, as the person reads it: after "Не сохранено: " on the
// configurator page, and under the window's own message in its error boxes. Each message begins
// with a small letter and ends with a full stop; each failure carries its kind, and `error`,
// the errno of the step that failed, where there is one.

// The backup of the text about to be replaced could not be made whole: says why and what to do
// (free space, or switch backups off in the window).
Failure backupFailure(int error);
// The new text could not be written or flushed to disk, or put in the old one's place.
Failure writeFailure(int error);
// Another save holds the configuration's file at this moment.
Failure heldFailure();
// Something other than a plain file is in the configuration's place.
Failure notPlainFileFailure();
// The configuration's file was replaced by another save while this one was under way.
Failure replacedMeanwhileFailure();

// The same text with its first letter capitalised, to stand on a line of its own.
QString asSentence(const QString& text);
