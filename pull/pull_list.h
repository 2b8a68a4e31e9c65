#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The list of controllers that a pull reads: a UTF-8 text, one controller a line,
//   <host>[:<port>] <blanks> <configuration name>
// The name is the rest of the line less the blanks around it and may hold blanks. Empty
// lines and lines whose first non-blank character is "#" are passed over.

struct PullEntry {
    int line = 0;    // from 1
    QString address; // "host:port", the port written out (80 when the line gives none)
    QString name;
};

// A line that cannot be read: its number, why (Russian, for the person) and its text.
struct PullListProblem {
    int line = 0;
    QString reason;
    QString text;
};

struct PullList {
    std::vector<PullEntry> entries;
    // Every line that cannot be read, in order; a list with any is not pulled at all.
    std::vector<PullListProblem> problems;
};

// Reads the list's bytes. A line is refused when it is not UTF-8, its address is not a host
// name or IPv4 address with an optional port from 1 to 65535, it gives no name, the name
// cannot be a configuration file's name, or an earlier line gave the same name.
PullList parsePullList(const QByteArray& bytes);
