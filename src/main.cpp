#include "home_screen.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    HomeScreen screen;
    screen.show();
    return app.exec();
}
