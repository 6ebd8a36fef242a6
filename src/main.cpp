#include "components/material_icon.h"
#include "my_app.h"
#include "platform/window_first_frame.h"
#include "utils/server/signature.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Without working crypto no download could be verified; better not to run at all.
    if (!initCrypto()) {
        qCritical("the signature library could not be initialised");
        return 1;
    }
    if (!loadIconFonts())
        qWarning("running without icons");
    MyApp root;
    platform::exitOnFirstFrameIfAsked(&root);
    root.show();
    return app.exec();
}
