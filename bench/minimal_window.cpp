// The floor for start-up time and memory: an empty Qt Widgets window of the same size.
// With "--text" the window shows one line of text, so the floor includes what every window
// with text pays once: loading the font database and a font.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.setFixedSize(734, 462);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto* label = new QLabel(QStringLiteral("Вектан"), &window);
        label->move(8, 8);
    }
    window.show();
    return app.exec();
}
