#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

// The three values of the window that web workers read: the selected configuration name,
// the configurations directory text and the backup switch. Only the window's thread writes
// them; any thread reads a copy. The lock is held for the copy or the assignment only.
//
// requestStatusRefresh() may be called from any thread: it asks the window, through a queued
// signal, to refresh the status line once, merges requests still pending and never waits.
class AppState final : public QObject {
    Q_OBJECT
public:
    QString selectedConfigName() const;
    QString configsDir() const;
    bool makeBackups() const;

    void setSelectedConfigName(const QString& name);
    void setConfigsDir(const QString& dir);
    void setMakeBackups(bool on);

    void requestStatusRefresh();
    // Called by the receiver on its own thread before it refreshes, so that a request that
    // arrives during the refresh queues another one.
    void statusRefreshTaken() { refreshPending_.store(false); }

signals:
    void statusRefreshRequested();

private:
    mutable std::mutex mutex_;
    QString selectedConfigName_;
    QString configsDir_;
    bool makeBackups_ = false;
    std::atomic<bool> refreshPending_{false};
};
