#include "screen/bundled_image.h"

#include "desktop/window_debug.h"

#include <QResource>
#include <QtEndian>

#include <cstring>

// The pixels are stored as little-endian 32-bit words and drawn as they lie.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);

namespace {

constexpr char magic[8] = {'A', 'R', 'G', 'B', 1, 0, 0, 0};
constexpr qsizetype headerSize = sizeof(magic) + 2 * sizeof(quint32);
// Larger than any image the panel bundles; a corrupt size cannot ask for gigabytes.
constexpr quint32 largestSide = 4096;

} // namespace

QImage bundledImage(const QString &resource)
{
    const QResource file(resource);
    if (!file.isValid()) {
        qCWarning(windowLog) << "no bundled image" << resource;
        return {};
    }
    // Stored uncompressed, the pixels can be drawn from the program's own memory; a
    // compressed copy would have to be unpacked first.
    const QByteArray unpacked = file.compressionAlgorithm() == QResource::NoCompression
                                    ? QByteArray()
                                    : file.uncompressedData();
    const uchar *data =
        unpacked.isNull() ? file.data() : reinterpret_cast<const uchar *>(unpacked.constData());
    const qint64 size = unpacked.isNull() ? file.size() : unpacked.size();
    if (size < headerSize || std::memcmp(data, magic, sizeof(magic)) != 0) {
        qCWarning(windowLog) << "not a bundled image:" << resource;
        return {};
    }
    const auto width = qFromLittleEndian<quint32>(data + sizeof(magic));
    const auto height = qFromLittleEndian<quint32>(data + sizeof(magic) + sizeof(quint32));
    if (width == 0 || height == 0 || width > largestSide || height > largestSide ||
        size != headerSize + qint64(width) * height * 4) {
        qCWarning(windowLog) << "bundled image" << resource << "has the wrong size";
        return {};
    }
    const uchar *pixels = data + headerSize;
    const QImage shared(pixels, int(width), int(height), int(width) * 4,
                        QImage::Format_ARGB32_Premultiplied);
    // Drawn in place only from the program's own memory and where the words are aligned.
    const bool inPlace =
        unpacked.isNull() && reinterpret_cast<quintptr>(pixels) % alignof(quint32) == 0;
    return inPlace ? shared : shared.copy();
}
