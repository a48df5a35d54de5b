#pragma once
// An application's icon in a rounded square. The image comes from the core
// as a data URL, is fetched at most once per application key for the whole
// run and kept in a process-wide cache; the square stays empty while it
// loads and shows a generic application glyph when there is none.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "interface/app/state.h"
#include "interface/framework/element.h"

namespace tavrin::framework {
class RenderImage;
}

namespace tavrin::features::kit {

enum class ImageFormat { Png, Jpeg, Webp, Gif, Svg, Bmp, Tiff, Ico, Pnm };

struct DecodedImage {
  ImageFormat format = ImageFormat::Png;
  std::string bytes;
  bool operator==(const DecodedImage&) const = default;
};

// A base64 data URL of one of the image types above, strictly: nothing for
// any other header, a plain-text payload or a character outside the
// standard alphabet.
std::optional<DecodedImage> decode_image_data_url(std::string_view text);

struct AppIconImage {
  enum class State { Loading, Loaded, Failed };
  State state = State::Loading;
  // Loaded: the encoded bytes, and what the framework made of them (none
  // when it cannot draw them).
  std::shared_ptr<const DecodedImage> encoded;
  std::shared_ptr<framework::RenderImage> image;
};

// The application-global cache: one entry per key, never removed.
struct AppIconImages {
  std::unordered_map<std::string, AppIconImage> images;
  std::size_t loads_started = 0;
};

struct AppIcon {
  // The key given to the core (the desktop entry's path); also the cache key.
  std::string key;
  framework::Entity<state::AppState> state;
  float size = 32;  // px at a 16 px rem

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// Starts the one lookup of `key` through the core; its result is stored in
// AppIconImages on the interface thread and every window redraws.
void load_app_icon(const framework::Entity<state::AppState>& state, std::string key, framework::App& app);

}  // namespace tavrin::features::kit
