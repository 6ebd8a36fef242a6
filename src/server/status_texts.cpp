#include "server/status_texts.h"

#include <QLocale>

#include <algorithm>

namespace {

// Tenths of a megabyte (10^6 bytes), rounded half up, written as Spanish writes numbers but
// in one unit throughout, so that the figures of one download compare at a glance:
// "12,3 MB", "1234,6 MB". (QLocale's formattedDataSize would change units as it goes.)
QString megabytes(qint64 bytes)
{
    static const QLocale spanish = [] {
        QLocale locale(QLocale::Spanish);
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale;
    }();
    const qint64 tenths = (qMax<qint64>(bytes, 0) + 50'000) / 100'000;
    return spanish.toString(double(tenths) / 10, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

QString validatorStatusText(bool running)
{
    return running ? QStringLiteral("Validador activo") : QStringLiteral("Validador detenido");
}

QString serviceUnavailableText()
{
    return QStringLiteral("Servicio del validador no disponible");
}

QString downloadProgressText(qint64 received, qint64 total)
{
    if (total < 0)
        return megabytes(received);
    return QStringLiteral("%1 de %2").arg(megabytes(received), megabytes(total));
}

QString restartWaitText(std::chrono::milliseconds left)
{
    return QStringLiteral("Validador detenido · nuevo intento en %1 s")
        .arg(std::chrono::ceil<std::chrono::seconds>(left).count());
}

QString fetchedFiguresText(const DownloadProgress &progress)
{
    if (progress.total <= 0)
        return downloadProgressText(progress.received, -1);
    const qint64 percent = std::clamp<qint64>(progress.received * 100 / progress.total, 0, 100);
    return QStringLiteral("%1 %").arg(percent);
}
