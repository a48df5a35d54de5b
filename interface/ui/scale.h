#pragma once

// Scaled drawing: a child shrunk in place under a smaller rem, or drawn
// scaled about its centre, remeasured when its content changes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "interface/framework/element.h"

namespace tavrin::ui::scale {

// SipHash-1-3 with both keys 0, fed with the content a face shows.
class ContentHash {
 public:
  ContentHash& add(std::string_view s);
  ContentHash& add(const char* s) { return add(std::string_view(s)); }
  ContentHash& add(bool b);
  template <class T>
  requires std::is_enum_v<T> ContentHash& add(T e) { return add_word(static_cast<std::uint64_t>(e)); }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) ContentHash& add(T n) {
    return add_word(static_cast<std::uint64_t>(n));
  }
  template <class T>
  ContentHash& add(const std::optional<T>& o) {
    add_word(o ? 1 : 0);
    if (o) add(*o);
    return *this;
  }
  ContentHash& add_word(std::uint64_t w);
  std::uint64_t finish() const;

 private:
  void bytes(const std::uint8_t* p, std::size_t n);
  void compress(std::uint64_t m);
  std::uint64_t v_[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                         0x7465646279746573ULL};
  std::uint8_t tail_[8] = {};
  std::size_t tail_len_ = 0;
  std::uint64_t total_ = 0;
};

// The size a child was last measured at, under the content key it showed.
struct Remembered {
  std::uint64_t key = 0;
  framework::Size size;
};

enum class ScaledCase : std::uint8_t { Plain, FirstMeasure, Remeasure, Scaled };

// Shrinks a child in place: the child lays out smaller under a smaller rem
// size, centred in the space it takes at full size, so neighbours stay put.
class Scaled : public framework::Element {
 public:
  Scaled(framework::ElementId id, framework::DivElement child, float scale)
      : id_(std::move(id)), child_(std::move(child)), scale_(scale) {}
  // Names the content, so that new content is measured afresh.
  template <class... T>
  [[nodiscard]] Scaled showing(const T&... content) && {
    ContentHash h;
    (h.add(content), ...);
    key_ = h.finish();
    return std::move(*this);
  }
  std::uint64_t key() const { return key_; }

  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void prepaint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;
  ScaledCase layout_case() const { return case_; }

 private:
  framework::ElementId id_;
  framework::DivElement child_;
  float scale_;
  std::uint64_t key_ = 0;
  // Per frame.
  ScaledCase case_ = ScaledCase::Plain;
  std::optional<float> rem_;
  framework::Size natural_;
  framework::LayoutId child_id_ = 0, outer_id_ = 0;
  framework::Bounds child_bounds_;
};

// Draws its child scaled about the centre of its bounds, leaving its layout
// alone; at exactly 1 the child is drawn untouched.
framework::AnyElement scaled_about_centre(framework::AnyElement child, float scale);

}  // namespace tavrin::ui::scale
