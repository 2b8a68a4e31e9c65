#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <vector>

// The configuration names of one listing, in listing order. All names' characters stand back
// to back in one string, so that a directory of 100,000 configurations is held in two blocks
// of memory instead of one string per name. Not changed after the listing; any thread.
class ConfigNameList final {
public:
    qsizetype size() const { return qsizetype(spans_.size()); }
    bool isEmpty() const { return spans_.empty(); }
    QStringView at(qsizetype index) const
    {
        const Span& span = spans_[std::size_t(index)];
        return QStringView(text_).sliced(span.start, span.length);
    }
    // The first index whose name equals `name` exactly, or -1.
    qsizetype indexOf(QStringView name) const;
    QStringList toStringList() const;

    // Names of the "*.txt" entries of the directory at `dirPath` (the file system's bytes,
    // ending in "/"): files of every kind and directories, last extension removed, in the
    // order of their upper-cased names. Empty when nothing can be listed.
    static ConfigNameList listDirectory(const QByteArray& dirPath);

private:
    struct Span {
        std::uint32_t start;
        std::uint32_t length;
    };
    QString text_;
    std::vector<Span> spans_;
};
