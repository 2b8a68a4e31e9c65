#include "app/start_up.h"

#include "app/app_texts.h"
#include "app/main_window.h"
#include "app/settings_file.h"
#include "common/app_error.h"

#include <QApplication>
#include <QTranslator>

void prepareApplication()
{
    QApplication::setApplicationName(AppTexts::applicationTitle);
    // Built into the program, so the buttons speak Russian on any machine and in any locale.
    static QTranslator qtTexts;
    if (qtTexts.isEmpty() && qtTexts.load(QStringLiteral(":/translations/qtbase_ru.qm")))
        QApplication::installTranslator(&qtTexts);
}

QString configsDirInSettings()
{
    QString dir;
    try {
        SettingsReader key;
        if (key.open(settingsFilePath()))
            dir = key.readString(QStringLiteral("ConfigsDir"));
    } catch (const AppError&) {
        // Loading the settings reports it; nothing is listed then.
    }
    return dir.isEmpty() ? defaultConfigsDir() : dir;
}
