#pragma once

class QWidget;

// SIGTERM, SIGINT and SIGHUP close the window as its close button would, so the settings
// are saved when the session ends or the program is stopped from a terminal.
void closeWindowOnQuitSignals(QWidget* window);
