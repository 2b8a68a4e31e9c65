#include "app/start_up.h"

#include "app/app_texts.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTranslator>

void prepareApplication()
{
    QApplication::setApplicationName(AppTexts::applicationTitle);
    // The menu entry's name: desktops match the window to its entry and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("vektand-confhelper"));
    // The icon of the menu entry, built in at each of its rendered sizes.
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& size : icons.entryList(QDir::Files))
        icon.addFile(icons.filePath(size));
    QApplication::setWindowIcon(icon);
    // Built into the program, so the buttons speak Russian on any machine and in any locale.
    static QTranslator qtTexts;
    if (qtTexts.isEmpty() && qtTexts.load(QStringLiteral(":/translations/qtbase_ru.qm")))
        QApplication::installTranslator(&qtTexts);
}
