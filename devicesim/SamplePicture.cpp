#include "SamplePicture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace devsim {

std::string MakeJpeg(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / width + seed * 37) & 255,
                                (y * 255 / height + seed * 11) & 255, (seed * 53) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace devsim
