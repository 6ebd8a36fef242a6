#include "components/app_icon.h"

#include <QIconEngine>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <map>

namespace {

Q_LOGGING_CATEGORY(appIconLog, "ardelo.icon")

// Larger sizes are left to the installed icons: on X11 every size offered here is decoded
// and copied into each window as it is created, before its first frame.
constexpr std::array<int, 4> markSizes{16, 32, 48, 64};

// Decodes a size of the mark only when it is first drawn: Windows asks for two of them,
// Wayland and the offscreen platform for none. Read as PNG, not by file name, because an
// icon given file names asks every image plugin installed whether it reads them, which
// costs more than decoding them.
class MarkIconEngine final : public QIconEngine
{
public:
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int wanted = std::max(size.width(), size.height());
        const auto fitting =
            std::find_if(markSizes.begin(), markSizes.end(), [&](int s) { return s >= wanted; });
        const QPixmap &drawn = decoded(fitting == markSizes.end() ? markSizes.back() : *fitting);
        if (drawn.isNull() || drawn.size() == size)
            return drawn;
        return drawn.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int size : markSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QIconEngine *clone() const override { return new MarkIconEngine(*this); }
    QString key() const override { return QStringLiteral("ArdeloMark"); }

private:
    const QPixmap &decoded(int size)
    {
        auto found = cache.find(size);
        if (found != cache.end())
            return found->second;
        QImageReader reader(QStringLiteral(":/assets/icons/ardelo-validator-%1.png").arg(size),
                            "png");
        reader.setAutoDetectImageFormat(false);
        QPixmap image = QPixmap::fromImageReader(&reader);
        if (image.isNull())
            qCWarning(appIconLog) << "icon size" << size
                                  << "could not be read:" << reader.errorString();
        return cache.emplace(size, std::move(image)).first->second;
    }

    std::map<int, QPixmap> cache;
};

} // namespace

QIcon appIcon()
{
    return QIcon(new MarkIconEngine);
}
