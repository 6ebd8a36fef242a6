#include "screen/app_icon.h"

#include "screen/bundled_image.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <map>

namespace {

// Larger sizes are left to the installed icons: on X11 every size offered here is decoded
// and copied into each window as it is created, before its first frame.
constexpr std::array<int, 4> markSizes{16, 32, 48, 64};

// Takes a size of the mark only when it is first drawn: Windows asks for two of them,
// Wayland and the offscreen platform for none, X11 for all four before the first frame.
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
        auto found = m_cache.find(size);
        if (found != m_cache.end())
            return found->second;
        const QPixmap image = QPixmap::fromImage(
            bundledImage(QStringLiteral(":/assets/icons/ardelo-validator-%1.argb").arg(size)));
        return m_cache.emplace(size, image).first->second;
    }

    std::map<int, QPixmap> m_cache;
};

} // namespace

QIcon appIcon()
{
    return QIcon(new MarkIconEngine);
}
