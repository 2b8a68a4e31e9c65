#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class ConfigStore;
class UserInterface;

// What the configuration commands need of the window's list and fields.
class ConfigListView {
public:
    virtual ~ConfigListView() = default;
    virtual void reloadConfigsList() = 0;
    virtual void selectConfigInList(const QString& name) = 0;
    // The text of the list's current entry; nothing when no entry is current.
    virtual std::optional<QString> currentListEntry() const = 0;
    virtual QString selectedConfigName() const = 0;
    virtual QString webPortText() const = 0;
};

// The commands that add, rename, remove and open configurations. Window thread only; they
// talk to the person only through UserInterface. Errors they do not handle themselves
// escape as AppError, for the handler guard to show.
class ConfigCommands final {
public:
    ConfigCommands(const ConfigStore& store, UserInterface& ui, ConfigListView& list)
        : store_(store), ui_(ui), list_(list)
    {
    }

    void BAddConfigClick();
    void BRenameConfigClick();
    void BRemoveConfigClick();
    void BEditConfigClick();
    void BEditConfigManuallyClick();

private:
    // Asks for a name; nothing when the person cancels or the name is taken (then said so).
    std::optional<QString> askFreeName(const QString& caption, const QString& prompt) const;

    const ConfigStore& store_;
    UserInterface& ui_;
    ConfigListView& list_;
};

// Renames a file or directory; never replaces an existing target, even one that appears
// between a check and the rename. False on any failure.
bool renameWithoutReplacing(const QString& from, const QString& to);
bool renameWithoutReplacing(const QByteArray& nativeFrom, const QByteArray& nativeTo);
