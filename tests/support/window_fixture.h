#pragma once

#include "app/app_state.h"
#include "app/main_window.h"
#include "controller_link/controller_client.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"
#include "web_configurator/web_server.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

// The window's controls, looked up by their object names, as every test finds them.
class WindowControls {
    QWidget& window_; // first: the lookups below use it

public:
    explicit WindowControls(QWidget& window) : window_(window) {}

    template <typename T> T* named(const char* name) const
    {
        T* control = window_.findChild<T*>(QLatin1String(name));
        if (!control)
            qFatal("The window has no %s", name);
        return control;
    }

    QListView* const LBConfigs = named<QListView>("LBConfigs");
    QPushButton* const BReloadConfigs = named<QPushButton>("BReloadConfigs");
    QPushButton* const BAddConfig = named<QPushButton>("BAddConfig");
    QGroupBox* const GOptions = named<QGroupBox>("GOptions");
    QLineEdit* const EConfigsDir = named<QLineEdit>("EConfigsDir");
    QCheckBox* const ChMakeBackups = named<QCheckBox>("ChMakeBackups");
    QLineEdit* const EWebPort = named<QLineEdit>("EWebPort");
    QCheckBox* const ChStartWebServer = named<QCheckBox>("ChStartWebServer");
    QGroupBox* const GConfigEdit = named<QGroupBox>("GConfigEdit");
    QLabel* const LConfigFileFound = named<QLabel>("LConfigFileFound");
    QPushButton* const BRenameConfig = named<QPushButton>("BRenameConfig");
    QPushButton* const BRemoveConfig = named<QPushButton>("BRemoveConfig");
    QPushButton* const BEditConfig = named<QPushButton>("BEditConfig");
    QPushButton* const BEditConfigManually = named<QPushButton>("BEditConfigManually");
    QGroupBox* const GVektan = named<QGroupBox>("GVektan");
    QLineEdit* const EVektanAddr = named<QLineEdit>("EVektanAddr");
    QLineEdit* const EVektanPort = named<QLineEdit>("EVektanPort");
    QPushButton* const BCheckVektan = named<QPushButton>("BCheckVektan");
    QPushButton* const BFetchConfigVektan = named<QPushButton>("BFetchConfigVektan");
    QPushButton* const BSendConfigVektan = named<QPushButton>("BSendConfigVektan");
};

inline QString pageFileInStartUpDir()
{
    return QDir::currentPath() + QStringLiteral("/VektanD_offline.html");
}

// The services main() makes for the window, for a test's own window. Declared before the
// window, they outlive it as they do in the program.
struct WindowServicesFixture {
    explicit WindowServicesFixture(AppState& state) : webServer(store, state, pageFileInStartUpDir()) {}
    WindowServices services() { return {store, controllerClient, webServer}; }

    ConfigStore store;
    ControllerClient controllerClient;
    WebServer webServer;
};

// A main window over a temporary configurations directory, driven by a scripted UI, with the
// fixture's store as the window's.
struct WindowFixture : StoreFixture {
    AppState state;
    ScriptedUi ui;
    ControllerClient controllerClient;
    WebServer webServer{store, state, pageFileInStartUpDir()};
    MainWindow window{state, ui, {store, controllerClient, webServer}};
    WindowControls controls{window};

    WindowFixture() { controls.EConfigsDir->setText(tmp.path()); }
    WindowControls& form() { return controls; }
    QStringList listed()
    {
        QStringList names;
        const QAbstractItemModel* model = form().LBConfigs->model();
        for (int i = 0; i < model->rowCount(); ++i)
            names << model->index(i, 0).data().toString();
        return names;
    }
    // Selects a row as a person would, through the list's own selection.
    void clickRow(int row)
    {
        QListView* list = form().LBConfigs;
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};
