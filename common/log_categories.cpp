#include "common/log_categories.h"

// Warnings and above only, unless QT_LOGGING_RULES says otherwise.
Q_LOGGING_CATEGORY(lcStore, "vektand.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWeb, "vektand.web", QtWarningMsg)
Q_LOGGING_CATEGORY(lcController, "vektand.controller", QtWarningMsg)
