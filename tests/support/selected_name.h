#pragma once

#include "web_configurator/selected_config.h"

#include <mutex>

// The window's selection as a test or a harness sets it; the server's workers read copies.
class SelectedName final : public SelectedConfig {
public:
    QString selectedConfigName() const override
    {
        const std::lock_guard lock(mutex_);
        return name_;
    }
    void setSelectedConfigName(const QString& name)
    {
        const std::lock_guard lock(mutex_);
        name_ = name;
    }

private:
    mutable std::mutex mutex_;
    QString name_;
};
