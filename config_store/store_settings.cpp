/*
 * One mutex guards both settings, but each call locks separately: a directory and switch read in
 * turn may straddle an update.
 */
#include "config_store/store_settings.h"

QString StoreSettings::configsDir() const
{
    const std::lock_guard lock(mutex_);
    return configsDir_;
}

bool StoreSettings::makeBackups() const
{
    const std::lock_guard lock(mutex_);
    return makeBackups_;
}

void StoreSettings::setConfigsDir(const QString& dir)
{
    const std::lock_guard lock(mutex_);
    configsDir_ = dir;
}

void StoreSettings::setMakeBackups(bool on)
{
    const std::lock_guard lock(mutex_);
    makeBackups_ = on;
}
