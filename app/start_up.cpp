#include "app/start_up.h"

#include "app/app_texts.h"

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
