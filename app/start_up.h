#pragma once

#include <QString>

// Application-wide settings made once, right after the application object exists and before
// any window: the application's title, its icon and menu entry's name, and Qt's own Russian
// texts for the standard buttons of every box and dialog («Да», «Нет», «Отмена»), whatever
// the locale. Window thread only.
void prepareApplication();
