#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <future>
#include <vector>

// A configuration's file is its name and this extension.
inline constexpr char kConfigExtension[] = ".txt";

// A name from outside the program (the browser, a list of controllers) that may be used as a
// configuration name: not empty, no "/" or "\\", not "." or "..".
bool isPlainConfigName(QStringView name);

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

// A listing made on a thread of its own and taken on another: the program starts one before
// the window is built, and the window's first fill of its list takes it when it is of the
// same directory. Owned by one thread; the destructor waits for the listing to end.
class ConfigNameListing final {
public:
    explicit ConfigNameListing(QByteArray dirPath);
    ~ConfigNameListing();
    ConfigNameListing(const ConfigNameListing&) = delete;
    ConfigNameListing& operator=(const ConfigNameListing&) = delete;

    const QByteArray& dirPath() const { return dirPath_; }
    // Waits for the listing and hands it over; an empty list when it was taken before.
    ConfigNameList take();

private:
    QByteArray dirPath_;
    std::future<ConfigNameList> listing_;
};
