#pragma once

#include <QByteArray>

// A plausible configuration of a Вектан-Д controller as JSON text (UTF-8, LF line ends,
// ending with a line break): network, inputs, outputs, users, schedules. `number` (from 1)
// makes each controller's text a little different: its address, names and users.
QByteArray sampleConfiguration(int number, const QByteArray& serial);
