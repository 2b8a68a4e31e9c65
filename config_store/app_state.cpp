#include "config_store/app_state.h"

#include <QMutexLocker>

QString AppState::selectedConfigName() const
{
    QMutexLocker lock(&mutex_);
    return selectedConfigName_;
}

QString AppState::configsDir() const
{
    QMutexLocker lock(&mutex_);
    return configsDir_;
}

bool AppState::makeBackups() const
{
    QMutexLocker lock(&mutex_);
    return makeBackups_;
}

void AppState::setSelectedConfigName(const QString& name)
{
    QMutexLocker lock(&mutex_);
    selectedConfigName_ = name;
}

void AppState::setConfigsDir(const QString& dir)
{
    QMutexLocker lock(&mutex_);
    configsDir_ = dir;
}

void AppState::setMakeBackups(bool on)
{
    QMutexLocker lock(&mutex_);
    makeBackups_ = on;
}

void AppState::requestStatusRefresh()
{
    if (!refreshPending_.exchange(true))
        emit statusRefreshRequested();
}
