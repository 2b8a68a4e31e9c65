#pragma once

#include "commands/config_commands.h"
#include "commands/controller_commands.h"
#include "config_store/config_files.h"

#include <QWidget>
#include <functional>
#include <memory>

class ConfigListModel;
namespace Ui {
class MainWindow;
}
class AppState;
class UserInterface;
class WebServer;

// The services the window works with. main() makes them before the window and ends them
// after it, in the order it shows; the window only uses them.
struct WindowServices {
    ConfigStore& store;
    ControllerClient& controllerClient;
    WebServer& webServer;
};

// The one window: the list of configurations, the selection on which every command acts,
// and the settings fields. Lives on the window's thread; other threads reach it only
// through AppState (a copy of the selection), the store's settings (copies of the directory
// and backup switch) and AppState::requestStatusRefresh, which the store's change listener
// calls and which queues updateSelectedConfigFileStatus here.
class MainWindow final : public QWidget, public ConfigListView, public ControllerView {
    Q_OBJECT
public:
    MainWindow(AppState& state, UserInterface& ui, WindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    QString selectedConfigName() const override { return selectedConfigName_; }
    int lastSelectedIndex() const { return lastSelectedIndex_; }

    // Runs before the window is first shown: settings, then the list. Leftovers of saves cut
    // short are removed right after the window's first paint.
    void FormCreate();

    // A listing started before the window was built: the first fill of the list takes it
    // when it is of the directory that the fill lists. Not owned; it outlives FormCreate.
    void setStartUpListing(ConfigNameListing* listing) { startUpListing_ = listing; }

    void reloadConfigsList() override;
    void selectConfigInList(const QString& name) override;
    std::optional<QString> currentListEntry() const override;
    QString webPortText() const override;
    QString controllerAddressText() const override;
    QString controllerPortText() const override;
    void selectConfigInListByIndex(int index);
    void updateSelectedConfigFileStatus();

    // The web port: opened and closed from the check box, at start-up from the settings.
    void startWebServer();
    void stopWebServer();

    // Settings kept between runs; their errors escape to the caller.
    void loadSettings();
    void saveSettings();

    // SIGTERM, SIGINT or SIGHUP: every box is dismissed and the event loops end; main then
    // stores the settings once (storeSettingsAtEnd) and closes the web port.
    void endOnSignal();
    bool endRequested() const { return endRequested_; }
    // A failure goes to standard error: nobody is there to answer a box.
    void storeSettingsAtEnd();

public slots:
    void LBConfigsClick();
    void BReloadConfigsClick();
    void EConfigsDirClick();
    void ChStartWebServerClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every handler runs inside this guard: an escaping error is shown, the program goes on.
    bool guarded(const std::function<void()>& handler);
    void setListSelection(int index);
    // Lays out at once the rest of a list still being laid out in batches.
    void layOutListWhole();
    int selectedListIndex() const;
    QString listEntry(int index) const;

    std::unique_ptr<Ui::MainWindow> form_;
    // The list's names: one listing held whole, not a string or an object per row, so that
    // thousands of configurations fill the list quickly and take little memory.
    ConfigListModel* listModel_;
    AppState& state_;
    UserInterface& ui_;
    ConfigStore& store_;
    ControllerClient& controllerClient_;
    WebServer& webServer_;
    ConfigCommands commands_;
    ControllerCommands controllerCommands_;
    QString selectedConfigName_;
    int lastSelectedIndex_ = -1;
    bool selectingFromCode_ = false;
    bool endRequested_ = false;
    ConfigNameListing* startUpListing_ = nullptr;
    // Set by FormCreate; the first paint after it has the leftovers removed.
    bool leftoversPending_ = false;
};
