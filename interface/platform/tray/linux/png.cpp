/*
 * Converts between PNG bytes and tightly packed RGBA pixels by way of QImage, using its
 * straight-alpha RGBA8888 format in both directions.
 */
#include "interface/platform/tray/linux/png.h"

#include <QBuffer>
#include <QImage>
#include <cstring>

namespace tavrin::platform::tray::linux::png {

std::optional<bitmap::Rgba> decode(std::span<const unsigned char> bytes) {
  QImage image;
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG")) return std::nullopt;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  bitmap::Rgba out{image.width(), image.height(), {}};
  const auto row = static_cast<std::size_t>(out.width) * 4;
  out.pixels.resize(row * static_cast<std::size_t>(out.height));
  // Copied line by line, so the result is packed whatever stride QImage uses for its own rows.
  for (int y = 0; y < out.height; ++y) std::memcpy(&out.pixels[row * y], image.constScanLine(y), row);
  return out;
}

std::optional<std::vector<std::uint8_t>> encode(const bitmap::Rgba& image) {
  // The view below reads straight from the vector, so a buffer shorter than the dimensions claim
  // would be read past its end.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::nullopt;
  // Borrows the pixels without copying them; the caller's image outlives the view.
  const QImage view(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !view.save(&buffer, "PNG")) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tavrin::platform::tray::linux::png
