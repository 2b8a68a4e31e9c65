#pragma once

#include <QLoggingCategory>

// A trail for the failures the program deliberately passes over in silence (a backup, a
// send, a removal that failed). Debug messages only, off unless QT_LOGGING_RULES turns
// them on, e.g. QT_LOGGING_RULES="vektand.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcStore)      // vektand.store: files, backups, leftovers
Q_DECLARE_LOGGING_CATEGORY(lcWeb)        // vektand.web: the local web server
Q_DECLARE_LOGGING_CATEGORY(lcController) // vektand.controller: requests to the controller
