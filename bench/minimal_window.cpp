// The floor for start-up time and memory: an empty Qt Widgets window of the same size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.setFixedSize(734, 462);
    window.show();
    return app.exec();
}
