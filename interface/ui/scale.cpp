/*
 * Shrinks an element about its centre while its layout box keeps the natural size. Layout picks a
 * case from the scale and the size known so far, prepaint remembers the size for later frames, and
 * paint reuses the child bounds found there. An unknown size costs one unscaled frame for
 * measuring. ContentHash, a SipHash with one round per word and three at the end, condenses
 * content into a 64-bit value.
 */
#include "interface/ui/scale.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "interface/framework/window.h"

namespace tavrin::ui::scale {

namespace fw = framework;

namespace {
void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1], v[1] = std::rotl(v[1], 13), v[1] ^= v[0], v[0] = std::rotl(v[0], 32);
  v[2] += v[3], v[3] = std::rotl(v[3], 16), v[3] ^= v[2];
  v[0] += v[3], v[3] = std::rotl(v[3], 21), v[3] ^= v[0];
  v[2] += v[1], v[1] = std::rotl(v[1], 17), v[1] ^= v[2], v[2] = std::rotl(v[2], 32);
}
std::uint64_t load_le(const std::uint8_t* p) {
  std::uint64_t m = 0;
  // Builds the word byte by byte, so the result is the same on any host byte order.
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}
}  // namespace

void ContentHash::compress(std::uint64_t m) {
  v_[3] ^= m;
  sip_round(v_);
  v_[0] ^= m;
}

void ContentHash::bytes(const std::uint8_t* p, std::size_t n) {
  total_ += n;
  for (std::size_t i = 0; i < n; ++i) {
    // Between calls the tail holds 0 to 7 bytes, so splitting the same input differently does not
    // change the hash.
    tail_[tail_len_++] = p[i];
    if (tail_len_ == 8) compress(load_le(tail_)), tail_len_ = 0;
  }
}

ContentHash& ContentHash::add(std::string_view s) {
  bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  // This byte cannot occur in UTF-8 text, so adding "ab" then "c" differs from "a" then "bc".
  const std::uint8_t end = 0xFF;
  bytes(&end, 1);
  return *this;
}
ContentHash& ContentHash::add(bool b) {
  const std::uint8_t v = b ? 1 : 0;
  bytes(&v, 1);
  return *this;
}
ContentHash& ContentHash::add_word(std::uint64_t w) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(w >> (8 * i));
  bytes(b, 8);
  return *this;
}

std::uint64_t ContentHash::finish() const {
  // Works on a copy, so more can be added afterwards. With at most 7 tail bytes the top byte is
  // free for the length: after add("ab"), b is 0x0300000000FF6261.
  std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  std::uint64_t b = (total_ & 0xFF) << 56;
  for (std::size_t i = 0; i < tail_len_; ++i) b |= static_cast<std::uint64_t>(tail_[i]) << (8 * i);
  v[3] ^= b;
  sip_round(v);
  v[0] ^= b;
  v[2] ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

fw::LayoutId Scaled::request_layout(fw::Window& window, fw::App& app) {
  const auto remembered = window.element_state<std::optional<Remembered>>(id_);
  fw::Style& cs = child_.style_ref();
  const float rem = window.rem_size();
  // Other kinds of length depend on the surroundings and must be measured.
  auto fixed = [&](const fw::Length& l) -> std::optional<float> {
    if (l.kind == fw::Length::Kind::Px || l.kind == fw::Length::Kind::Rem)
      return l.resolve(std::nullopt, rem);
    return std::nullopt;
  };
  std::optional<fw::Size> known;
  if (auto w = fixed(cs.width), h = fixed(cs.height); w && h)
    known = fw::Size{*w, *h};
  else if (*remembered && (*remembered)->key == key_)
    known = (*remembered)->size;

  // The later passes test rem_, so a value from an earlier scaled layout must not remain.
  rem_.reset();
  if (std::abs(scale_ - 1) <= 1e-4f)
    case_ = ScaledCase::Plain;
  else if (!known)
    case_ = *remembered ? ScaledCase::Remeasure : ScaledCase::FirstMeasure;
  else
    case_ = ScaledCase::Scaled;

  if (case_ != ScaledCase::Scaled) {
    // Hides the one frame drawn at the wrong scale. A remeasure stays visible, since the element
    // was already on screen.
    if (case_ == ScaledCase::FirstMeasure) cs.opacity = 0;
    child_id_ = outer_id_ = child_.request_layout(window, app);
    return outer_id_;
  }
  natural_ = *known;
  const float s = scale_;
  const fw::Size scaled{s * natural_.width, s * natural_.height};
  fw::Style outer;
  // The outer box takes over the child's placement, which must be copied before the child's own
  // style is overwritten below.
  outer.position = cs.position;
  outer.inset = cs.inset;
  outer.margin = cs.margin;
  outer.align_self = cs.align_self;
  outer.width = fw::px(natural_.width);
  outer.height = fw::px(natural_.height);
  cs.position = fw::Position::Absolute;
  // Centres the child: 100 by 32 at scale 0.98 becomes 98 by 31.36, inset 1 from the left and 0.32
  // from the top.
  cs.inset = {
      fw::px((natural_.height - scaled.height) / 2), {}, {}, fw::px((natural_.width - scaled.width) / 2)};
  cs.width = fw::px(scaled.width);
  cs.height = fw::px(scaled.height);
  // These limits were meant for the natural size and could stop the child from shrinking.
  cs.min_width = cs.min_height = cs.max_width = cs.max_height = fw::Length{};
  cs.margin = fw::Edges<fw::Length>::all(fw::px(0));
  // Rem-based lengths inside the child shrink with it; prepaint and paint must push the same value
  // to agree with this layout.
  rem_ = rem * s;
  window.push_rem(*rem_);
  child_id_ = child_.request_layout(window, app);
  window.pop_rem();
  outer_id_ = window.request_layout(outer, {child_id_});
  return outer_id_;
}

// The size is remembered at scale 1 too, so an element that rests there can start shrinking
// without a measuring frame.
void Scaled::prepaint(fw::Bounds bounds, fw::Window& window, fw::App& app) {
  *window.element_state<std::optional<Remembered>>(id_) =
      Remembered{key_, case_ == ScaledCase::Scaled ? natural_ : bounds.size};
  if (case_ == ScaledCase::FirstMeasure || case_ == ScaledCase::Remeasure) window.request_animation_frame();
  fw::Bounds child = bounds;
  if (case_ == ScaledCase::Scaled) {
    const fw::Bounds local = window.layout_bounds(child_id_);  // relative to the outer box
    child = {{bounds.origin.x + local.origin.x, bounds.origin.y + local.origin.y}, local.size};
  }
  child_bounds_ = child;
  if (rem_) window.push_rem(*rem_);
  child_.prepaint(child, window, app);
  if (rem_) window.pop_rem();
}

void Scaled::paint(fw::Bounds, fw::Window& window, fw::App& app) {
  if (rem_) window.push_rem(*rem_);
  child_.paint(child_bounds_, window, app);
  if (rem_) window.pop_rem();
}

fw::AnyElement scaled_about_centre(fw::AnyElement child, float scale) {
  // At exactly 1 the child goes back unwrapped.
  if (scale == 1) return child;
  return fw::ScaledAboutCenter(std::move(child), scale);
}

}  // namespace tavrin::ui::scale
