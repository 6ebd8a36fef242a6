#include "components/material_icon.h"
#include "my_app.h"
#include "single_instance.h"
#include "utils/server/signature.h"
#include "window/window_log.h"
#ifdef ARDELO_FIRST_FRAME_PROBE
#include "window/first_frame_probe.h"
#endif

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Before anything else, and above all before the automatic start: a second panel would
    // end the first one's server to start its own.
    SingleInstance instance;
    if (!instance.isFirst()) {
        // This launch has done its part by bringing the running panel forward; when that
        // one cannot be reached the reason is logged, and starting a second is no remedy.
        instance.bringFirstToFront();
        return 0;
    }
    // Without working crypto no download could be verified; better not to run at all.
    if (!initCrypto()) {
        qCritical("the signature library could not be initialised");
        return 1;
    }
    if (!loadIconFonts())
        qCWarning(windowLog) << "running without icons";
    MyApp root;
    instance.setWindow(&root);
#ifdef ARDELO_FIRST_FRAME_PROBE
    exitOnFirstFrameIfAsked(&root);
#endif
    root.show();
    return app.exec();
}
