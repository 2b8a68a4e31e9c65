#pragma once

#include "web_configurator/selected_config.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

// What of the window other threads see: the selected configuration's name, which the web
// workers put into the page, and the request to refresh the status line after a store. Only
// the window's thread writes the name; any thread reads a copy, under a lock held for the copy
// or the assignment only.
//
// requestStatusRefresh() may be called from any thread: it asks the window, through a queued
// signal, to refresh the status line once, merges requests still pending and never waits.
class AppState final : public QObject, public SelectedConfig {
    Q_OBJECT
public:
    QString selectedConfigName() const override;
    void setSelectedConfigName(const QString& name);

    void requestStatusRefresh();
    // Called by the receiver on its own thread before it refreshes, so that a request that
    // arrives during the refresh queues another one.
    void statusRefreshTaken() { refreshPending_.store(false); }

signals:
    void statusRefreshRequested();

private:
    mutable std::mutex mutex_;
    QString selectedConfigName_;
    std::atomic<bool> refreshPending_{false};
};
