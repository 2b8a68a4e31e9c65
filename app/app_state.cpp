/*
 * Hands the selected name across threads by locked copy, and lets an atomic flag decide which
 * refresh request emits.
 */
#include "app/app_state.h"

QString AppState::selectedConfigName() const
{
    const std::lock_guard lock(mutex_);
    return selectedConfigName_;
}

void AppState::setSelectedConfigName(const QString& name)
{
    const std::lock_guard lock(mutex_);
    selectedConfigName_ = name;
}

void AppState::requestStatusRefresh()
{
    if (!refreshPending_.exchange(true))
        emit statusRefreshRequested();
}
