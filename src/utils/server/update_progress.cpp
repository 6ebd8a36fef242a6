#include "utils/server/update_progress.h"

#include <QWidget>

UpdateProgressFeed::UpdateProgressFeed()
{
    qRegisterMetaType<QWidget *>();
}

UpdateProgressFeed &UpdateProgressFeed::instance()
{
    static UpdateProgressFeed feed;
    return feed;
}
