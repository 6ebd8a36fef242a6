/*
 * Creates the single feed on first use and registers its pointer argument type.
 */
#include "utils/server/update_progress.h"

#include <QObject>

UpdateProgressFeed::UpdateProgressFeed()
{
    qRegisterMetaType<QObject *>();
}

UpdateProgressFeed &UpdateProgressFeed::instance()
{
    static UpdateProgressFeed feed;
    return feed;
}
