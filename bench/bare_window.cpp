// An empty 580 x 460 window and nothing else, for comparing the panel's start-up with.
// With --label it also shows one line of text, which brings in the font machinery that any
// window with text pays for.

#include "desktop/first_frame_probe.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(580, 460);
    if (app.arguments().contains(QStringLiteral("--label")))
        (new QVBoxLayout(&window))->addWidget(new QLabel(QStringLiteral("Validador detenido")));
    exitOnFirstFrameIfAsked(&window);
    window.show();
    return app.exec();
}
