#include "components/material_icon.h"
#include "my_app.h"
#include "platform/window_first_frame.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!loadIconFonts())
        qWarning("running without icons");
    MyApp root;
    platform::exitOnFirstFrameIfAsked(&root);
    root.show();
    return app.exec();
}
