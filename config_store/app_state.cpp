/*
 * Keeps three settings behind one mutex, with getters returning copies made under the lock, and
 * merges refresh requests through an atomic flag that needs no lock.
 */
#include "config_store/app_state.h"

QString AppState::selectedConfigName() const
{
    const std::lock_guard lock(mutex_);
    return selectedConfigName_;
}

QString AppState::configsDir() const
{
    const std::lock_guard lock(mutex_);
    return configsDir_;
}

bool AppState::makeBackups() const
{
    const std::lock_guard lock(mutex_);
    return makeBackups_;
}

void AppState::setSelectedConfigName(const QString& name)
{
    const std::lock_guard lock(mutex_);
    selectedConfigName_ = name;
}

void AppState::setConfigsDir(const QString& dir)
{
    const std::lock_guard lock(mutex_);
    configsDir_ = dir;
}

void AppState::setMakeBackups(bool on)
{
    const std::lock_guard lock(mutex_);
    makeBackups_ = on;
}

void AppState::requestStatusRefresh()
{
    // Test and set are one step, so of several threads calling at once only the one that finds
    // false emits.
    if (!refreshPending_.exchange(true))
        emit statusRefreshRequested();
}
