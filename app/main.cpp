#include "app/app_state.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/quit_signals.h"
#include "app/start_up.h"
#include "commands/settings_file.h"
#include "common/open_file_limit.h"
#include "config_store/config_files.h"
#include "controller_link/controller_client.h"
#include "pull/pull_mode.h"
#include "web_configurator/web_server.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The usage, the version, a wrong argument and the headless pull need no window, no
    // display and no web server.
    const CommandLine command = decideCommandLine(commandLineArguments(argc, argv));
    switch (command.action) {
    case CommandLine::Action::Print:
    case CommandLine::Action::Fail: {
        const QByteArray text = command.text.toUtf8();
        std::FILE* stream = command.action == CommandLine::Action::Print ? stdout : stderr;
        std::fwrite(text.constData(), 1, size_t(text.size()), stream);
        return command.status;
    }
    case CommandLine::Action::Pull:
        return runPullMode(argc, argv, command.pull);
    case CommandLine::Action::Window:
        break;
    }
    // The web server serves many connections at once, each with its files: it takes the
    // descriptors the system allows this user, before anything here opens one.
    raiseOpenFileLimit();
    // The list of configurations is read on another thread while Qt starts and the window is
    // built; the window's first fill takes it when the settings name that directory.
    ConfigNameListing listing(ConfigStore::configsDirPath(configsDirInSettings()));
    QApplication app(argc, argv);
    prepareApplication();

    // The services outlive the window: web workers use the state and the store until the
    // server has stopped, and the server stops before any control of the window goes.
    AppState state;
    ConfigStore store;
    ControllerClient controllerClient;
    // The page file is looked up in the start-up directory; the program never changes it.
    WebServer webServer(store, state, QDir::currentPath() + QStringLiteral("/VektanD_offline.html"));
    MessageBoxes boxes;
    MainWindow window(state, boxes, {store, controllerClient, webServer});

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
    // Program end closes the web port but leaves its check box as the settings stored it.
    webServer.stop();
    // A request still being served after the stop's wait must not keep the process alive.
    if (webServer.runningWorkers() > 0) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
