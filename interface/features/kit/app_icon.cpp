/*
 * Draws application icons from a global cache that is filled on demand. The first drawing of a key
 * stores a loading entry and starts a background lookup; the answer, a data URL, is decoded there
 * and posted back to the interface thread. Storing it redraws the windows, and the next drawing
 * finds the finished entry. A failure is stored as well, so a key without an icon is not looked up
 * again.
 */
#include "interface/features/kit/app_icon.h"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <utility>

#include "core/app/queries.h"
#include "core/runtime/runtime.h"
#include "interface/app/post_gate.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/units.h"

namespace tavrin::features::kit {

using namespace framework;
using ui::rpx;

namespace {

struct MimeType {
  std::string_view name;
  ImageFormat format;
};
// Several names may map to one format, as with jpeg and jpg. Names are compared exactly, so a type
// in capitals or with extra parameters does not match.
constexpr std::array<MimeType, 11> kMimeTypes{{
    {"image/png", ImageFormat::Png},
    {"image/jpeg", ImageFormat::Jpeg},
    {"image/jpg", ImageFormat::Jpeg},
    {"image/webp", ImageFormat::Webp},
    {"image/gif", ImageFormat::Gif},
    {"image/svg+xml", ImageFormat::Svg},
    {"image/bmp", ImageFormat::Bmp},
    {"image/tiff", ImageFormat::Tiff},
    {"image/tif", ImageFormat::Tiff},
    {"image/ico", ImageFormat::Ico},
    {"image/x-portable-anymap", ImageFormat::Pnm},
}};

// Gives the 6-bit value of a base64 character, or -1 for one outside the alphabet: 'A' is 0, 'a'
// is 26, '0' is 52.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 after trailing "=" are removed; a last group of one
// character, or any character outside the alphabet, refuses it.
std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  // Enough for the longest result: 7 characters decode to 5 bytes, and 7 / 4 * 3 + 2 is 5.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // Four characters make 24 bits, written as three bytes from the top down: "TWFu" gives 19, 22,
    // 5, 46 and so "Man".
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0, count = 0;
    }
  }
  // The unused low bits of a short last group are ignored.
  if (count == 2) out.push_back(static_cast<char>((bits >> 4) & 0xff));
  // Three characters hold 18 bits, of which the upper 16 are two bytes: "TWE" gives "Ma".
  if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return out;
}

// Names the format for RenderImage::decode. The switch has no default, so compilers can warn when
// a new ImageFormat lacks a case.
std::string_view qt_format(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Webp: return "webp";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Svg: return "svg";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Pnm: return "pnm";
  }
  return "";
}

// Creates the cache on first use, so no setup call is needed beforehand.
AppIconImages& images_of(App& app) {
  if (!app.has_global<AppIconImages>()) app.set_global(AppIconImages{});
  return app.global<AppIconImages>();
}

}  // namespace

// The first comma ends the header, and what precedes ";base64" must be exactly a listed type. For
// example, "data:image/png;base64,TWFu" yields Png with the bytes "Man".
std::optional<DecodedImage> decode_image_data_url(std::string_view text) {
  constexpr std::string_view scheme = "data:", marker = ";base64";
  if (!text.starts_with(scheme)) return std::nullopt;
  const std::size_t comma = text.find(',', scheme.size());
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(scheme.size(), comma - scheme.size());
  if (!header.ends_with(marker)) return std::nullopt;
  const std::string_view mime = header.substr(0, header.size() - marker.size());
  for (const auto& type : kMimeTypes) {
    if (type.name != mime) continue;
    auto bytes = decode_base64(text.substr(comma + 1));
    if (!bytes) return std::nullopt;
    return DecodedImage{type.format, std::move(*bytes)};
  }
  return std::nullopt;
}

void load_app_icon(const Entity<state::AppState>& state, std::string key, App& app) {
  const auto& s = state.read(app);
  auto queries = s.queries;
  // Built before `key` is moved into the task below, as it needs its own copy. It writes to the
  // cache, which has no lock, so it must run on the interface thread.
  auto store = [app = &app, key](AppIconImage result) {
    images_of(*app).images[key] = std::move(result);
    app->refresh_all_windows();
  };
  s.runtime->spawn(
      [queries, gate = s.post_gate(), key = std::move(key), store]() -> boost::asio::awaitable<void> {
        auto answer = co_await queries->get_app_icon(key);
        // Starts out as failed, so a failed query, an empty answer and an undecodable URL all end
        // the loading state.
        AppIconImage result{AppIconImage::State::Failed, nullptr, nullptr};
        if (answer && *answer) {
          if (auto decoded = decode_image_data_url(**answer)) {
            // Decoded here, off the interface thread, once for the whole run.
            auto encoded = std::make_shared<const DecodedImage>(std::move(*decoded));
            auto image = RenderImage::decode(encoded->bytes, qt_format(encoded->format));
            result = AppIconImage{AppIconImage::State::Loaded, std::move(encoded), std::move(image)};
          }
        }
        // The only way back to the interface thread. The lambda is mutable so that the captured
        // result can be moved out.
        gate->post([store, result = std::move(result)]() mutable { store(std::move(result)); });
      });
}

AnyElement AppIcon::into_element() && {
  return ui::component([self = std::make_shared<AppIcon>(std::move(*this))](Window& window, App& app) {
    auto& images = images_of(app).images;
    auto found = images.find(self->key);
    if (found == images.end()) {
      // Stored before the load starts, so icons drawn later start nothing.
      found = images.emplace(self->key, AppIconImage{}).first;
      ++images_of(app).loads_started;
      load_app_icon(self->state, self->key, app);
    }
    const AppIconImage icon = found->second;
    const float size = self->size, radius = 0.22f * size;
    auto box =
        div().relative_pos().flex_shrink_0().w(rpx(size)).h(rpx(size)).flex().items_center().justify_center();
    // A loading entry matches neither branch, which leaves the box empty apart from its border.
    if (icon.state == AppIconImage::State::Failed ||
        (icon.state == AppIconImage::State::Loaded && !icon.image)) {
      // Bytes the framework cannot draw show the glyph, not an empty square.
      const auto& colors = theme::ActiveTheme::theme(app).colors;
      std::move(box).child(
          ui::icon::Icon{0.6f * size, colors.text_tertiary, ui::icon::IconName::AppWindow}.render());
    } else if (icon.state == AppIconImage::State::Loaded) {
      // The closure holds the image by shared pointer, so it stays alive until painting. The
      // corner radius follows the painted bounds: 7.04 px for a 32 px square.
      std::move(box).child(canvas(nullptr, [image = icon.image](Bounds b, Window& w, App&) {
                             w.paint_image(b, image, std::nullopt, Corners::all(0.22f * b.size.width));
                           }).style([](Style& s) { s.width = s.height = relative(1); }));
    }
    // Added last so that the border lies over the image. A sixteenth of the rem is 1 px at a 16 px
    // rem and scales along with the icon.
    std::move(box).child(div()
                             .absolute()
                             .inset(px(0))
                             .rounded(rpx(radius))
                             .border(window.rem_size() / 16)
                             .border_color(Hsla{0, 0, 0, 0.08f}));
    return AnyElement(std::move(box));
  });
}

}  // namespace tavrin::features::kit
