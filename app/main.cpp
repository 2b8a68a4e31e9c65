#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/quit_signals.h"
#include "app/start_up.h"
#include "config_store/app_state.h"
#include "web_configurator/web_server.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The list of configurations is read on another thread while Qt starts and the window is
    // built; the window's first fill takes it when the settings name that directory.
    ConfigNameListing listing(ConfigStore::configsDirPath(configsDirInSettings()));
    QApplication app(argc, argv);
    prepareApplication();
    AppState state;
    MessageBoxes boxes;
    MainWindow window(state, boxes);
    window.setStartUpListing(&listing);
    endOnQuitSignals(&window, [&window] { window.endOnSignal(); });
    window.FormCreate();
    int code = 0;
    if (!window.endRequested()) {
        window.show();
        code = app.exec();
    }
    if (window.endRequested())
        window.storeSettingsAtEnd();
    // The web port closes before any control of the window goes.
    window.shutDown();
    // A request still being served after the stop's wait must not keep the process alive.
    if (window.webServer().runningWorkers() > 0) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
