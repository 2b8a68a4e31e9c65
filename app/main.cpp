#include "app/app_texts.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/quit_signals.h"
#include "config_store/app_state.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTexts::applicationTitle);
    AppState state;
    MessageBoxes boxes;
    MainWindow window(state, boxes);
    closeWindowOnQuitSignals(&window);
    window.FormCreate();
    window.show();
    const int code = app.exec();
    // The web port closes before any control of the window goes.
    window.shutDown();
    return code;
}
