#pragma once

#include <QString>
#include <mutex>

// The two settings every store operation reads at the moment it runs: the configurations
// directory text and the backup switch. Whoever keeps the settings writes them (the window's
// thread as its controls change, the pull before it starts); any thread reads a copy. The lock
// is held for the copy or the assignment only.
class StoreSettings final {
public:
    QString configsDir() const;
    bool makeBackups() const;

    void setConfigsDir(const QString& dir);
    void setMakeBackups(bool on);

private:
    mutable std::mutex mutex_;
    QString configsDir_;
    bool makeBackups_ = false;
};
