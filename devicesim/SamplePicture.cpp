/*
 * Makes small JPEG test pictures with Qt: MakeJpeg draws and encodes a seeded gradient,
 * WithJpegComment inserts a comment segment so pictures differ, and CutJpeg truncates one.
 */
#include "SamplePicture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace devsim {

std::string MakeJpeg(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    // Red follows x and green follows y, each shifted by the seed and wrapped to 0..255. Blue
    // depends on the seed alone: 53 for seed 1.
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

std::string WithJpegComment(const std::string& jpeg, const std::string& text) {
    if (jpeg.size() < 2 || text.size() > 65533) return jpeg;
    const std::size_t length = text.size() + 2;  // the length field counts itself
    // 0xFF 0xFE is the JPEG comment marker. Its two-byte length follows big-endian, so 10 text
    // bytes give 0x00 0x0C. The 65533 cap keeps the length within 16 bits.
    std::string segment = "\xFF\xFE";
    segment += char((length >> 8) & 0xFF);
    segment += char(length & 0xFF);
    segment += text;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// An odd size rounds down: 1001 bytes give 500.
std::string CutJpeg(const std::string& jpeg) { return jpeg.substr(0, jpeg.size() / 2); }

}  // namespace devsim
