#pragma once

#include "controller_link/controller_client.h"

#include <QString>
#include <functional>
#include <optional>

class ConfigStore;
class UserInterface;

// The read command's request and the judging of its reply, shared by the window and the
// headless pull so that both ask the same and tell the same.
QString configReadUrl(const QString& controllerAddress);
// The configuration a finished (not cancelled) read brought, or the message the person is
// shown when it brought none: the request failed, or the reply holds no text.
Result<QByteArray> configFromReadReply(const QString& controllerAddress, const ControllerReply& reply);
// The message for a read whose text could not be stored, with the store's reason.
QString readNotStoredMessage(const QString& reason);

// What the controller commands read from the window at the moment of a click.
class ControllerView {
public:
    virtual ~ControllerView() = default;
    virtual QString controllerAddressText() const = 0;
    virtual QString controllerPortText() const = 0;
    virtual QString selectedConfigName() const = 0;
};

// Check a controller, read its configuration into the selected file, write the selected
// file into it. Window thread only; each request runs on the progress box's worker thread
// while the box keeps the window from taking a second command, and a cancel ends the
// command without a message.
class ControllerCommands final {
public:
    ControllerCommands(const ConfigStore& store, UserInterface& ui, ControllerView& view, ControllerClient& client)
        : store_(store), ui_(ui), view_(view), client_(client)
    {
    }

    void BCheckVektanClick();
    void BFetchConfigVektanClick();
    void BSendConfigVektanClick();

private:
    QString controllerAddress() const;
    // The reply, or nothing when the person cancelled.
    std::optional<ControllerReply> run(const QString& address,
                                       const std::function<ControllerReply(const CancelSignal&)>& request);

    const ConfigStore& store_;
    UserInterface& ui_;
    ControllerView& view_;
    ControllerClient& client_;
};
