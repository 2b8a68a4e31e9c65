#pragma once

#include <functional>

class QObject;

// SIGTERM, SIGINT and SIGHUP end the program, so a logout or shutdown is never held up:
// `onSignal` runs on the window's thread as soon as an event loop runs there (the main one,
// or that of any box that is open). Should the program not have ended 2 s after the first
// such signal, whatever it is doing, it ends there and then.
void endOnQuitSignals(QObject* context, std::function<void()> onSignal);
