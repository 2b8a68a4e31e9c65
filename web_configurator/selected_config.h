#pragma once

#include <QString>

// The configuration the page is served for: the one selected in the window. Asked on the
// server's workers; each answer is a copy, and asking never waits for the window's thread.
class SelectedConfig {
public:
    virtual ~SelectedConfig() = default;
    virtual QString selectedConfigName() const = 0;
};
