/*
 * Exercises the raster code, film grain, soft shapes and blurred text, from single pixels up to
 * drawn windows. The pixel tests build small rasters through mask_of and compare floats or,
 * through bytes_of, the finished image bytes. The glyph tests drive blur_run with a GlyphCache
 * whose counters and levels show what was reused. The window tests let a builder lambda read
 * shared values, change those values, redraw, and then inspect the scene, the image store and the
 * accessibility nodes. The last test renders whole galleries and samples one of the resulting
 * pictures.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <memory>
#include <numeric>

#include "interface/framework/scene.h"
#include "interface/theme/theme.h"
#include "interface/ui/blur.h"
#include "interface/ui/blurred.h"
#include "interface/ui/blurred_glyphs.h"
#include "interface/ui/grain.h"
#include "interface/ui/mark.h"
#include "interface/ui/soft_shape.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"
#include "testing/interface_harness.h"

namespace tavrin {
namespace {

using namespace framework;
using namespace ui::blur;
using ui::blurred_glyphs::BlurredGlyphs;
using ui::blurred_glyphs::GlyphCache;
using ui::blurred_glyphs::GlyphRaster;
using ui::blurred_glyphs::GlyphRasters;
using ui::blurred_glyphs::PlatformText;
using ui::soft_shape::SoftShape;
using ui::soft_shape::SoftShapeKind;

// A uniform mask gives expected values that can be worked out by hand: a blurred, halved or scaled
// result depends just on how much of each footprint lies outside.
Raster<1> mask_of(std::size_t w, std::size_t h, float v) {
  Raster<1> r(w, h);
  std::fill(r.data(), r.data() + w * h, v);
  return r;
}

// Copies row by row through constScanLine, so any padding at the end of a QImage row stays out of
// the comparison. Four bytes are taken per pixel, in the order they lie in memory.
std::vector<std::uint8_t> bytes_of(const RenderImage& image) {
  const QImage& q = image.image();
  std::vector<std::uint8_t> out;
  for (int y = 0; y < q.height(); ++y) {
    const auto* line = q.constScanLine(y);
    out.insert(out.end(), line, line + q.width() * 4);
  }
  return out;
}

// ---- the raster maths --------------------------------------------------------

TEST(Raster, KernelLengthsAndNormalisedSums) {
  // The positive cases fit 2 * ceil(3 * sigma) + 1: sigma 2.5 reaches ceil(7.5) = 8 entries each
  // way, so 17 in total. NaN yields the single-entry kernel and a negative sigma an empty one.
  struct Case {
    float sigma;
    std::size_t length;
  } cases[] = {{0.29f, 3}, {1, 7}, {2.5f, 17}, {4, 25}, {std::nanf(""), 1}, {-1, 0}};
  for (const auto& c : cases) {
    auto k = gaussian_kernel(c.sigma);
    ASSERT_EQ(k.size(), c.length) << c.sigma;
    // The empty and single-entry kernels have no pairs to compare, and indexing the middle of the
    // empty one would read out of bounds.
    if (k.size() < 3) continue;
    // The centre weight is 1, so these are raw weights whose sum is above 1; the division by the
    // sum has to happen when the kernel is applied.
    EXPECT_FLOAT_EQ(k[k.size() / 2], 1) << c.sigma;
    for (std::size_t i = 0; i < k.size() / 2; ++i) EXPECT_FLOAT_EQ(k[i], k[k.size() - 1 - i]) << c.sigma;
  }
  // A blurred uniform interior stays uniform: the normalised kernel sums to 1.
  for (float sigma : {0.3f, 1.f, 3.7f, 8.f}) {
    // The widest kernel, sigma 8, reaches 24 pixels, while the centre lies 50 from the edge. The
    // outside therefore cannot dim pixel (50, 50).
    auto r = mask_of(101, 101, 1);
    r.blur(sigma);
    EXPECT_NEAR(*r.pixel(50, 50), 1, 1e-5) << sigma;
    // At the corner each axis keeps the centre weight and one side, a little over half. For sigma
    // 3.7 that is about 0.55 per axis and 0.31 for both, under 0.35; for sigma 1 it is about 0.7
    // per axis and 0.49, which is why small sigmas are left out.
    if (sigma >= 3) {
      EXPECT_LT(*r.pixel(0, 0), 0.35f) << sigma;  // the outside counts as transparent
    }
    EXPECT_LT(*r.pixel(0, 0), *r.pixel(1, 1)) << sigma;
  }
}

TEST(Raster, OnePixelBlurredSpreadsOverSevenBySevenSymmetrically) {
  // The raster is larger than the 7 x 7 footprint around (7, 7), so no weight falls off an edge
  // and the sum further down can be 1.
  Raster<1> r(15, 15);
  *r.pixel(7, 7) = 1;
  r.blur(1);
  double sum = 0;
  for (std::size_t y = 0; y < 15; ++y)
    for (std::size_t x = 0; x < 15; ++x) {
      const float v = *r.pixel(x, y);
      sum += v;
      // Sigma 1 reaches 3 pixels each way: 7 - 3 = 4 up to 7 + 3 = 10. Weights inside must be
      // above zero, and those outside exactly zero.
      const bool inside = x >= 4 && x <= 10 && y >= 4 && y <= 10;
      EXPECT_EQ(v > 0, inside) << x << "," << y;
      EXPECT_NEAR(v, *r.pixel(14 - x, y), 1e-7);
      EXPECT_NEAR(v, *r.pixel(x, 14 - y), 1e-7);
      // Swapping x and y must change nothing, which ties the horizontal pass to the vertical one.
      EXPECT_NEAR(v, *r.pixel(y, x), 1e-7);
    }
  EXPECT_NEAR(sum, 1, 1e-5);

  Raster<4> colour(9, 9);
  // All four channels of the one pixel start at 1, so a channel blurred with different weights or
  // a wrong stride would drift from the others.
  std::fill_n(colour.pixel(4, 4), 4, 1.f);
  colour.blur(1);
  EXPECT_NEAR(colour.pixel(3, 4)[0], colour.pixel(3, 4)[3], 1e-7);  // every channel alike
  EXPECT_NEAR(colour.pixel(4, 4)[1], colour.pixel(4, 4)[2], 1e-7);
}

TEST(Raster, SmallSigmaLeavesPixelsButStillPads) {
  auto r = mask_of(4, 3, 0);
  *r.pixel(1, 1) = 1;
  // The blur works in place, so the comparison needs a copy made beforehand.
  auto copy = r.clone();
  // 0.29 lies just under the 0.3 limit below which pixels are left as they are, although
  // gaussian_kernel still gives three entries for it.
  copy.blur(0.29f);
  EXPECT_EQ(std::vector<float>(copy.data(), copy.data() + 12), std::vector<float>(r.data(), r.data() + 12));

  // The pad is ceil(3 * radius * scale) device pixels on each side, and the bounds are logical.
  // With scale 2 and radius 0.145 the pad is ceil(0.87) = 1, so the origin moves from 10 to 10 -
  // 1/2 = 9.5 and the width is (4 + 2) / 2 = 3. A NaN radius pads by nothing.
  struct Case {
    float scale, radius;
    std::size_t pad;
    LogicalBounds bounds;
  } cases[] = {
      {1, 0.29f, 1, {9, 19, 6, 5}}, {2, 0.145f, 1, {9.5f, 19.5f, 3, 2.5f}}, {1, 0, 0, {10, 20, 4, 3}},
      {1, 1, 3, {7, 17, 10, 9}},    {1, std::nanf(""), 0, {10, 20, 4, 3}},
  };
  for (const auto& c : cases) {
    auto out = r.blurred({10, 20}, c.scale, c.radius);
    EXPECT_EQ(out.raster.width(), 4 + 2 * c.pad) << c.radius;
    EXPECT_EQ(out.raster.height(), 3 + 2 * c.pad) << c.radius;
    EXPECT_EQ(out.bounds, c.bounds) << c.radius;
    // The product of radius and scale decides whether pixels are blurred. Below 0.3 the lit pixel
    // must reappear at full strength, moved from (1, 1) by the pad. NaN needs its own test because
    // a comparison with it is false.
    if (c.radius * c.scale < 0.3f || std::isnan(c.radius)) {
      EXPECT_EQ(*out.raster.pixel(1 + c.pad, 1 + c.pad), 1) << "unblurred copy at the pad";
    }
  }
}

TEST(Raster, HalvingRoundsUpAndAveragesWithTransparentOutside) {
  // An odd side rounds up so that the last column or row is kept: 5 becomes 3 and 7 becomes 4. A
  // side of 0 stays 0 while the other side is still halved.
  struct Case {
    std::size_t w, h, hw, hh;
  } cases[] = {{5, 3, 3, 2}, {1, 1, 1, 1}, {4, 4, 2, 2}, {0, 7, 0, 4}};
  for (const auto& c : cases) {
    auto half = mask_of(c.w, c.h, 1).halved();
    EXPECT_EQ(half.width(), c.hw);
    EXPECT_EQ(half.height(), c.hh);
  }
  // Each result pixel is the mean of a 2 x 2 block. In the last column of a width of 5, two of the
  // four pixels lie outside and count as 0, giving 0.5; in the corner three do, giving 0.25.
  auto half = mask_of(5, 3, 1).halved();
  EXPECT_FLOAT_EQ(*half.pixel(0, 0), 1);
  EXPECT_FLOAT_EQ(*half.pixel(2, 0), 0.5f);  // the odd right column
  EXPECT_FLOAT_EQ(*half.pixel(0, 1), 0.5f);  // the odd bottom row
  EXPECT_FLOAT_EQ(*half.pixel(2, 1), 0.25f);
  EXPECT_FLOAT_EQ(*mask_of(1, 1, 1).halved().pixel(0, 0), 0.25f);

  // With a height of 1 the lower half of every block is outside, so even the first pixel falls to
  // 0.5. The odd last column halves that again to 0.25.
  Raster<4> colour(3, 1);
  std::fill_n(colour.data(), 12, 1.f);
  auto ch = colour.halved();
  EXPECT_FLOAT_EQ(ch.pixel(0, 0)[2], 0.5f);
  EXPECT_FLOAT_EQ(ch.pixel(1, 0)[3], 0.25f);
}

// Ignores the pixel position it is given, so the values in the raster equal the shape's coverage
// in all four channels.
Premultiplied opaque_white(std::size_t, std::size_t) { return {1, 1, 1, 1}; }

TEST(Raster, RoundedRectanglesClampTheRadiusAndClip) {
  // A radius past half the shorter side draws the capsule.
  Raster<4> capsule(30, 20), clamped(30, 20);
  // Half the shorter side is 10 / 2 = 5, so a radius of 100 must give exactly the floats that a
  // radius of 5 gives.
  capsule.fill_rounded_rect({{5, 5}, {20, 10}}, 100, opaque_white);
  clamped.fill_rounded_rect({{5, 5}, {20, 10}}, 5, opaque_white);
  EXPECT_EQ(std::vector<float>(capsule.data(), capsule.data() + 30 * 20 * 4),
            std::vector<float>(clamped.data(), clamped.data() + 30 * 20 * 4));
  EXPECT_LT(capsule.pixel(5, 5)[3], 0.2f);  // the corner is cut away
  EXPECT_FLOAT_EQ(capsule.pixel(15, 10)[3], 1);

  // Radius 0: a plain rectangle with one pixel of anti-aliasing.
  Raster<4> plain(10, 10);
  // The rectangle spans x from 2.5 to 7.5. The centre of pixel 2 is at 2.5, right on the edge, so
  // its coverage is 0.5. Pixel 3 has its centre a full pixel inside and is 1, pixel 7 is on the
  // other edge, and pixel 8 lies a full pixel beyond it.
  plain.fill_rounded_rect({{2.5f, 2}, {5, 5}}, 0, opaque_white);
  EXPECT_FLOAT_EQ(plain.pixel(2, 2)[3], 0.5f);
  EXPECT_FLOAT_EQ(plain.pixel(3, 2)[3], 1);
  EXPECT_FLOAT_EQ(plain.pixel(6, 6)[3], 1);
  EXPECT_FLOAT_EQ(plain.pixel(7, 6)[3], 0.5f);
  EXPECT_EQ(plain.pixel(8, 6)[3], 0);

  // The colour function is asked per pixel: a vertical blend.
  Raster<4> blend(4, 10);
  // The half added to the row samples at the pixel's centre, so row 0 gives 0.05 and row 9 gives
  // 0.95, not 0 and 0.9.
  blend.fill_rounded_rect({{0, 0}, {4, 10}}, 0, [](std::size_t, std::size_t row) {
    const float t = (row + 0.5f) / 10;
    return Premultiplied{t, 0, 1 - t, 1};
  });
  EXPECT_FLOAT_EQ(blend.pixel(1, 0)[0], 0.05f);
  EXPECT_FLOAT_EQ(blend.pixel(1, 9)[0], 0.95f);

  // Partly outside is clipped; wholly outside changes nothing.
  Raster<4> edge(10, 10);
  // The visible part ends at -5 + 8 = 3 on both axes, so pixel (0, 0) is well inside and (4, 4) is
  // past the far corner.
  edge.fill_rounded_rect({{-5, -5}, {8, 8}}, 2, opaque_white);
  EXPECT_FLOAT_EQ(edge.pixel(0, 0)[3], 1);
  EXPECT_EQ(edge.pixel(4, 4)[3], 0);
  Raster<4> none(10, 10);
  none.fill_rounded_rect({{20, 0}, {8, 8}}, 2, opaque_white);
  none.fill_rounded_rect({{-20, -20}, {8, 8}}, 2, opaque_white);
  EXPECT_TRUE(std::all_of(none.data(), none.data() + 400, [](float v) { return v == 0; }));
}

TEST(Raster, StrokesUniteCoverageWithoutPassingFull) {
  Raster<1> m(40, 30);
  // The last argument is the line width. The line straddles the top edge at y = 5, and row 5 has
  // its centre at 5.5, within the half width of 1, so the coverage is full there.
  m.stroke_rounded_rect({{5, 5}, {30, 20}}, 14, 2);
  EXPECT_FLOAT_EQ(*m.pixel(20, 5), 1);  // on the top edge
  EXPECT_EQ(*m.pixel(20, 15), 0);       // the inside stays empty
  EXPECT_EQ(*m.pixel(20, 1), 0);        // so does the outside
  // Drawing the same outline again must not add up to 2: coverages a and b unite as a + b - a * b,
  // which stays 1 once either is 1.
  m.stroke_rounded_rect({{5, 5}, {30, 20}}, 14, 2);
  EXPECT_FLOAT_EQ(*m.pixel(20, 5), 1);

  // 0.5 united with 0.5 is 0.75, in strokes and in composed glyph runs.
  Raster<1> half = mask_of(3, 3, 0.5f);
  half.stroke_rounded_rect({{-10, 1.5f}, {100, 0}}, 0, 0);  // a zero line: coverage 0.5 across its row
  EXPECT_FLOAT_EQ(*half.pixel(1, 1), 0.75f);
  // The two parameter sets differ in their second field, so the map holds them as two entries, one
  // for each placed glyph.
  ui::blurred_glyphs::RasterMap rasters;
  ui::blurred_glyphs::GlyphRenderParams a{1, 1}, b{1, 2};
  rasters.emplace(a, GlyphRaster{mask_of(2, 2, 0.5f), 0, 0});
  rasters.emplace(b, GlyphRaster{mask_of(2, 2, 0.5f), 0, 0});
  // Two masks 2 wide, placed at 0 and 1, share column 1. The composed mask is 3 wide, with 0.75
  // where they overlap and 0.5 in the outer columns.
  GlyphRasters run{{{a, {0, 0}}, {b, {1, 0}}}, 0, 0};
  auto composed = GlyphRasters::compose(run, rasters);
  ASSERT_EQ(composed.width(), 3u);
  EXPECT_FLOAT_EQ(*composed.pixel(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(*composed.pixel(1, 1), 0.75f);
  EXPECT_FLOAT_EQ(*composed.pixel(2, 1), 0.5f);
}

TEST(Raster, MasksDrawScaledAndBilinear) {
  const Premultiplied red{1, 0, 0, 1};
  Raster<4> r(8, 8);
  // The last argument is the number of mask pixels per target pixel, so a 10 x 10 mask at 2 covers
  // 5 x 5 pixels and index 5 is the first one left empty.
  r.draw_mask(mask_of(10, 10, 1), red, 0, 0, 2);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(r.pixel(i, i)[3], 1) << i;
  EXPECT_EQ(r.pixel(5, 0)[3], 0);
  EXPECT_EQ(r.pixel(0, 5)[3], 0);

  Raster<4> shifted(8, 8);
  // Moved by half a pixel, the mask spans x from 0.5 to 5.5. Pixels 0 and 5 have their centres on
  // its two edges and get half coverage; the pixels between stay full.
  shifted.draw_mask(mask_of(10, 10, 1), red, 0.5f, 0, 2);
  EXPECT_FLOAT_EQ(shifted.pixel(0, 2)[3], 0.5f);
  EXPECT_FLOAT_EQ(shifted.pixel(2, 2)[3], 1);
  EXPECT_FLOAT_EQ(shifted.pixel(5, 2)[3], 0.5f);
  EXPECT_FLOAT_EQ(shifted.pixel(5, 2)[0], 0.5f);  // premultiplied red
  EXPECT_EQ(shifted.pixel(6, 2)[3], 0);

  Raster<4> outside(4, 4);
  // The mask spans x from -10 to -6, wholly left of the raster, so nothing may be written.
  outside.draw_mask(mask_of(4, 4, 1), red, -10, 0, 1);
  EXPECT_TRUE(std::all_of(outside.data(), outside.data() + 64, [](float v) { return v == 0; }));
}

TEST(Raster, ImagesAreStraightAlphaInBlueGreenRedAlphaOrder) {
  Raster<4> r(3, 1);
  // Rasters hold premultiplied colour and images straight alpha. Red 0.25 at alpha 0.5 divides
  // back to 0.5, byte 128, and lands third in the pixel. Pixel 0 has alpha 0 and must come out as
  // four zero bytes.
  float* p = r.pixel(1, 0);
  p[0] = 0.25f, p[3] = 0.5f;
  float* q = r.pixel(2, 0);
  q[0] = 2, q[1] = 0.5f, q[2] = -1, q[3] = 1;  // out of range, clamped
  // into_image takes the raster as an rvalue and leaves it with width 0, so r must not be read for
  // pixels after this.
  auto image = std::move(r).into_image();
  EXPECT_EQ(image->width(), 3);
  EXPECT_EQ(bytes_of(*image), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 128, 128, 0, 128, 255, 255}));
  EXPECT_EQ(r.width(), 0u);  // consumed

  Raster<1> m(2, 1);
  *m.pixel(0, 0) = 1;
  *m.pixel(1, 0) = 0.5f;
  // The mask multiplies just the alpha: 1 * 0.5 gives 128 and 0.5 * 0.5 gives 64. The blue byte
  // stays 255 because the colour is not premultiplied.
  auto tinted = m.tinted_image(Hsla::from_rgba({0, 0, 1, 0.5f}));
  EXPECT_EQ(bytes_of(*tinted), (std::vector<std::uint8_t>{255, 0, 0, 128, 255, 0, 0, 64}));
  EXPECT_NE(m.tinted_image(black()), m.tinted_image(black()));  // a new image each time

  // Each colour channel is multiplied by the alpha, so green 0.5 at alpha 0.5 becomes 0.25, while
  // the alpha itself is kept.
  const Premultiplied pm = Premultiplied::from_color(Hsla::from_rgba({1, 0.5f, 0, 0.5f}));
  EXPECT_EQ(pm, (Premultiplied{0.5f, 0.25f, 0, 0.5f}));
}

TEST(Raster, SeparableBlurMatchesTheDirectConvolution) {
  Raster<1> a(37, 23);
  // Thirteen levels between 0 and 1 in a fixed order give an uneven but repeatable picture. The
  // sides differ, so mixing up width and height would show.
  for (std::size_t i = 0; i < 37 * 23; ++i) a.data()[i] = static_cast<float>((i * 7919) % 13) / 12;
  // Both methods overwrite their raster, so the clone has to be taken before the first blur.
  auto b = a.clone();
  a.blur(2.2f);
  blur_direct(b, 2.2f);
  for (std::size_t i = 0; i < 37 * 23; ++i) ASSERT_NEAR(a.data()[i], b.data()[i], 1e-5) << i;
}

// ---- film grain ----------------------------------------------------------------

TEST(Grain, NoiseValuesMakeLightAndDarkSpecks) {
  // Above 128 a speck is white, otherwise black, and the cases fit an alpha of two thirds of the
  // distance from 128, rounded down: 254 is 126 away and gives 84, 131 is 3 away and gives 2. One
  // step from 128 gives 0.67, so alpha 0.
  struct Case {
    int n;
    std::uint8_t value, alpha;
  } cases[] = {{128, 0, 0}, {129, 255, 0}, {0, 0, 85}, {254, 255, 84}, {127, 0, 0}, {131, 255, 2}};
  for (const auto& c : cases) {
    auto p = ui::grain::grain_pixel_for_noise(c.n);
    EXPECT_EQ(p.value, c.value) << c.n;
    EXPECT_EQ(p.alpha, c.alpha) << c.n;
  }
  auto texture = ui::grain::rasterize_grain();
  ASSERT_EQ(texture->width(), 384);
  ASSERT_EQ(texture->height(), 384);
  const QImage& q = texture->image();
  // The noise repeats after 96 pixels, so points at multiples of 96 all show the first noise
  // pixel: black at alpha 85.
  for (QPoint corner : {QPoint(0, 0), QPoint(96, 0), QPoint(288, 192)}) {
    EXPECT_EQ(q.pixel(corner), qRgba(0, 0, 0, 85));
  }
  int light = 0, dark = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      // Compares the first 96 x 96 block with the one three to the right and one down, so a break
      // in the repeat on either axis fails here.
      ASSERT_EQ(q.pixel(x, y), q.pixel(x + 96 * 3, y + 96)) << x << "," << y;
      (qRed(q.pixel(x, y)) ? light : dark)++;
    }
  // Of the 9216 pixels in one block each kind must have over 2000, so neither light nor dark
  // specks may crowd out the other.
  EXPECT_GT(light, 2000);
  EXPECT_GT(dark, 2000);
}

TEST(Grain, TilesGrowFromTheCornersTowardsTheCentre) {
  // The area is cut into four quadrants, each filled with 192 px tiles. 500 x 300 has quadrants of
  // 250 x 150, two columns and one row each, so 8 tiles. At 384 a quadrant is exactly one tile
  // wide; at 385 it is 192.5 and needs a second column. An empty side gives no tiles.
  struct Case {
    Size size;
    std::size_t tiles;
  } cases[] = {{{100, 60}, 4}, {{500, 300}, 8}, {{384, 384}, 4},
               {{385, 10}, 8}, {{0, 100}, 0},   {{100, 0}, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ui::grain::grain_tiles({{10, 20}, c.size}, {0, 0, 0, 0}).size(), c.tiles)
        << c.size.width << "x" << c.size.height;

  // The result comes quadrant by quadrant: tiles 0 and 1 are top left, 2 and 3 top right, and 4
  // starts the bottom left, at y = 300 - 192 = 108. The index checks below depend on this order.
  auto tiles = ui::grain::grain_tiles({{0, 0}, {500, 300}}, {12, 0, 0, 0});
  // Top-left quadrant: two columns from x = 0; top-right: from 500 - 192 leftwards.
  EXPECT_EQ(tiles[0].bounds.origin.x, 0);
  EXPECT_EQ(tiles[1].bounds.origin.x, 192);
  EXPECT_EQ(tiles[2].bounds.origin.x, 308);
  EXPECT_EQ(tiles[3].bounds.origin.x, 116);
  EXPECT_EQ(tiles[4].bounds.origin.y, 108);  // bottom quadrants end at the bottom edge
  // The second column would run to 384, past the centre at 250, so tiles are clipped to their
  // quadrant instead of overlapping the one beside it.
  EXPECT_EQ(tiles[0].clip.size.width, 250);
  EXPECT_EQ(tiles[0].radii.top_left, 12);
  // The radius belongs to the tile that sits in the rounded corner. Its neighbour in the same
  // quadrant must stay square, or a notch would appear inside the area.
  for (std::size_t i = 1; i < tiles.size(); ++i) EXPECT_TRUE(tiles[i].radii.is_zero()) << i;
}

// ---- soft shapes -----------------------------------------------------------

TEST(SoftShapes, MarginResolutionAndRasterSize) {
  // The margin is three feathers: 240 for a feather of 80. The resolution fits 8 / feather capped
  // at 2, and the raster is (400 + 2 * 240) * 0.1 = 88. The rectangle turned by 45 degrees needs
  // half its diagonal less half its shorter side, 55.9 - 25 = 30.9, and (100 + 61.8) * 2 rounds up
  // to 324. An empty shape still gets one pixel.
  struct Case {
    SoftShape shape;
    float margin, k;
    Size raster;
  } cases[] = {
      {{.size = {400, 400}, .feather = 80}, 240, 0.1f, {88, 88}},
      {{.size = {100, 50}, .feather = 0}, 0, 2, {200, 100}},
      {{.size = {100, 50}, .feather = 0.1f}, 0.3f, 2, {202, 102}},
      {{.size = {100, 50}, .feather = 0, .rotation = 45, .kind = SoftShapeKind::Rectangle},
       30.9017f,
       2,
       {324, 224}},
      {{.size = {100, 50}, .feather = 4, .rotation = 0}, 12, 2, {248, 148}},
      {{.size = {0, 0}, .feather = 2}, 6, 2, {24, 24}},
      {{.size = {0, 0}, .feather = 0}, 0, 2, {1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.shape.margin(), c.margin, 1e-3) << c.shape.size.width << " " << c.shape.feather;
    EXPECT_FLOAT_EQ(ui::soft_shape::resolution(c.shape.feather), c.k);
    EXPECT_EQ(ui::soft_shape::raster_size(c.shape), c.raster) << c.shape.size.width << " " << c.shape.feather;
    auto image = ui::soft_shape::rasterize(c.shape);
    EXPECT_EQ(image->width(), c.raster.width);
  }
  // The feather of 80 blurs by 8 raster pixels: the edge is soft, the middle full.
  SoftShape big{
      .paint = ui::soft_shape::Linear{{0, 0}, {1, 1}, {white()}}, .size = {400, 400}, .feather = 80};
  const QImage q = ui::soft_shape::rasterize(big)->image();
  EXPECT_GT(qAlpha(q.pixel(44, 44)), 240);
  // The margin takes 240 * 0.1 = 24 rows, so row 20 is about four rows above the shape and its
  // alpha comes from the blur alone.
  EXPECT_GT(qAlpha(q.pixel(44, 20)), 40);
  EXPECT_LT(qAlpha(q.pixel(44, 20)), 200);
}

TEST(SoftShapes, LinearGradientsTurnWithTheShapeAndRadialStopsSwitch) {
  const Hsla red = Hsla::from_rgba({1, 0, 0, 1}), green = Hsla::from_rgba({0, 1, 0, 1}),
             blue = Hsla::from_rgba({0, 0, 1, 1});
  // Start and end are fractions of the shape's own box, so this runs from the middle of the top
  // edge to the middle of the bottom edge, with green halfway.
  const ui::soft_shape::Linear down{{0.5f, 0}, {0.5f, 1}, {red, green, blue}};
  SoftShape upright{.paint = down, .size = {100, 50}, .kind = SoftShapeKind::Rectangle};
  const QImage a = ui::soft_shape::rasterize(upright)->image();
  EXPECT_GT(qRed(a.pixel(100, 0)), 240);     // top edge: the first stop
  EXPECT_GT(qGreen(a.pixel(100, 50)), 240);  // the centre line: the middle one
  EXPECT_GT(qBlue(a.pixel(100, 99)), 240);   // bottom edge: the last
  SoftShape turned = upright;
  turned.rotation = 180;
  const QImage b = ui::soft_shape::rasterize(turned)->image();
  // The shape begins margin() * 2 raster pixels in, at 2 pixels per unit, so columns and rows of
  // the turned image are counted from there.
  const int m = static_cast<int>(std::ceil(turned.margin() * 2));
  EXPECT_GT(qBlue(b.pixel(m + 100, m + 1)), 240);  // the shape's bottom is now on top
  EXPECT_GT(qRed(b.pixel(m + 100, m + 98)), 240);

  // Both radii are 20, so there is no blend: red inside and blue outside. At 2 raster pixels per
  // unit, 30 pixels from the centre is radius 15 and 50 pixels is radius 25.
  SoftShape radial{.paint = ui::soft_shape::Radial{20, 20, {red, blue}}, .size = {100, 100}};
  const QImage r = ui::soft_shape::rasterize(radial)->image();
  EXPECT_GT(qRed(r.pixel(100 + 30, 100)), 240);   // 15 px from the centre
  EXPECT_GT(qBlue(r.pixel(100 + 50, 100)), 240);  // 25 px
  EXPECT_EQ(qAlpha(r.pixel(2, 2)), 0);            // outside the ellipse

  // A gradient without colours must yield a transparent image instead of reading a first stop that
  // does not exist.
  SoftShape none{.paint = ui::soft_shape::Linear{{0, 0}, {0, 0}, {}}, .size = {10, 10}};
  EXPECT_EQ(qAlpha(ui::soft_shape::rasterize(none)->image().pixel(10, 10)), 0);
}

TEST(SoftShapes, MovingFadingAndScalingShareOneImage) {
  SoftShape s{.paint = ui::soft_shape::Radial{0, 50, {white(), black()}}, .size = {60, 40}, .feather = 6};
  // The image cache outlives a single test, so the count is compared with its value beforehand and
  // not with a fixed number.
  const std::size_t before = ui::soft_shape::cached_images();
  auto image = s.image();
  SoftShape moved = s;
  // Centre, opacity and scale are applied when the image is placed, so they stay out of the key
  // and an animation of them needs no new raster.
  moved.center = {100, 50};
  moved.opacity = 0.3f;
  moved.scale = 1.5f;
  EXPECT_EQ(moved.key(), s.key());
  EXPECT_EQ(moved.image(), image);
  EXPECT_EQ(ui::soft_shape::cached_images(), before + 1);
  // Each of these alters the pixels, so each must alter the key; one left out would make two
  // different shapes share an image.
  for (auto change : std::vector<std::function<void(SoftShape&)>>{
           [](SoftShape& x) { x.size.width = 61; }, [](SoftShape& x) { x.feather = 6.5f; },
           [](SoftShape& x) { x.rotation = 1; }, [](SoftShape& x) { x.kind = SoftShapeKind::Rectangle; },
           [](SoftShape& x) { std::get<ui::soft_shape::Radial>(x.paint).end_radius = 51; },
           [](SoftShape& x) { std::get<ui::soft_shape::Radial>(x.paint).colors[1] = white(); }}) {
    SoftShape other = s;
    change(other);
    EXPECT_NE(other.key(), s.key());
  }
  // Pins the text exactly, including whole numbers printed without a fraction and an empty colour
  // list as [].
  EXPECT_EQ(ui::soft_shape::debug_text(ui::soft_shape::Linear{{0, 0.5f}, {1, 0.5f}, {}}),
            "Linear { start: UnitPoint { x: 0, y: 0.5 }, end: UnitPoint { x: 1, y: 0.5 }, colors: [] }");
}

// ---- glyph placement ------------------------------------------------------------

TEST(BlurredGlyphs, PenPositionsQuantiseToQuarterPixels) {
  using namespace ui::blurred_glyphs;
  // Positions are multiplied by the scale and then rounded to quarters, with ties going towards
  // zero: 10.375 becomes 10.25 and 10.376 becomes 10.5. For 1.4 at scale 2, 2.8 becomes 2.75,
  // variant 3. A negative fraction gives variant 0 and does not wrap round to 3.
  struct Case {
    float x, scale, quantised;
    std::uint8_t variant;
  } cases[] = {{0, 1, 0, 0},          {0.25f, 1, 0.25f, 1},    {0.125f, 1, 0, 0},
               {0.126f, 1, 0.25f, 1}, {10.375f, 1, 10.25f, 1}, {10.376f, 1, 10.5f, 2},
               {1.4f, 2, 2.75f, 3},   {-0.25f, 1, -0.25f, 0},  {-3.5f, 1, -3.5f, 0}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(quantise_x(c.x, c.scale), c.quantised) << c.x;
    EXPECT_EQ(subpixel_variant(quantise_x(c.x, c.scale)), c.variant) << c.x;
  }
  // Vertically just whole pixels are kept, and a tie again goes towards zero: 2.5 gives 2 and -2.5
  // gives -2, while 1.3 * 2 = 2.6 gives 3.
  EXPECT_FLOAT_EQ(quantise_y(2.5f, 1), 2);
  EXPECT_FLOAT_EQ(quantise_y(-2.5f, 1), -2);
  EXPECT_FLOAT_EQ(quantise_y(1.3f, 2), 3);

  // The mask is halved until the radius in its pixels is below 4. Radius 8 at scale 2 is 16 device
  // pixels: 8, 4, 2 makes three halvings, and the remaining scale is 2 / 8 = 0.25.
  struct LevelCase {
    float radius, scale;
    std::size_t index;
    float level_scale;
  } levels[] = {{0, 1, 0, 1}, {3.9f, 1, 0, 1}, {4, 1, 1, 0.5f}, {3, 2, 1, 1}, {8, 2, 3, 0.25f}};
  for (const auto& c : levels) {
    auto l = choose_level(c.radius, c.scale);
    EXPECT_EQ(l.index, c.index) << c.radius;
    EXPECT_FLOAT_EQ(l.scale, c.level_scale) << c.radius;
  }

  // Eight bytes for 2 x 1 pixels means four per pixel, and the mask takes the fourth: 255 becomes
  // 1 and 0 becomes 0, whatever the first three hold.
  auto four = GlyphRaster::render(2, 1, {1, 2, 3, 255, 5, 6, 7, 0}, -1, -9);
  ASSERT_TRUE(four);
  EXPECT_FLOAT_EQ(*four->mask.pixel(0, 0), 1);
  EXPECT_FLOAT_EQ(*four->mask.pixel(1, 0), 0);
  EXPECT_EQ(four->offset_y, -9);
  // Eight bytes cannot fill 3 x 3 pixels in any layout, so no raster is returned.
  EXPECT_FALSE(GlyphRaster::render(3, 3, std::vector<std::uint8_t>(8, 255), 0, 0));
}

struct GlyphFixture : ::testing::Test {
  testing::InterfaceHarness h;
  const TextSystem& system() { return h.app->text_system(); }
  // Shapes one run over the whole text and places it at the given point. The run length is in
  // bytes, as size() counts them, and must cover the text.
  std::vector<ui::blurred_glyphs::PlacedGlyph> glyphs(const std::string& text, Point at) {
    TextRun run;
    run.len = text.size();
    auto shaped = h.app->text_system().shape(text, 24, 30, {run});
    return BlurredGlyphs::glyphs_of(*shaped, {at, {300, 40}});
  }
};

TEST_F(GlyphFixture, MasksAreReusedAfterWholePixelMovesAndRecomposedAfterSubpixelOnes) {
  GlyphCache cache;
  auto first = BlurredGlyphs::blur_run(cache, glyphs("Tavrin", {10, 10}), system(), 1, 2, black());
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.compositions, 1u);
  const std::size_t rastered = cache.rasters.size();
  EXPECT_GE(rastered, 5u);
  EXPECT_GT(cache.levels[0].width(), 40u);

  // Identical glyphs hit the cached mask: the count of compositions stays at 1 and the placement
  // is the same.
  auto same = BlurredGlyphs::blur_run(cache, glyphs("Tavrin", {10, 10}), system(), 1, 2, black());
  EXPECT_EQ(cache.compositions, 1u);
  EXPECT_EQ(same->placement, first->placement);

  // Moving by +3 and -2 leaves every glyph's fraction of a pixel alone, so the composed mask is
  // reused and just the placement's origin shifts.
  auto moved = BlurredGlyphs::blur_run(cache, glyphs("Tavrin", {13, 8}), system(), 1, 2, black());
  EXPECT_EQ(cache.compositions, 1u);
  EXPECT_EQ(cache.rasters.size(), rastered);
  EXPECT_FLOAT_EQ(moved->placement.origin.x, first->placement.origin.x + 3);
  EXPECT_FLOAT_EQ(moved->placement.origin.y, first->placement.origin.y - 2);
  EXPECT_EQ(moved->placement.size, first->placement.size);

  // A quarter pixel changes the fractions, so the glyphs need other variants. The run is composed
  // again, and the earlier rasters stay in the map beside the new ones.
  BlurredGlyphs::blur_run(cache, glyphs("Tavrin", {13.25f, 8}), system(), 1, 2, black());
  EXPECT_EQ(cache.compositions, 2u);
  EXPECT_GT(cache.rasters.size(), rastered);  // the other subpixel variants
  bool other_variant = false;
  for (const auto& [params, pos] : cache.placed) other_variant |= params.subpixel_x != 0;
  EXPECT_TRUE(other_variant);

  // A changed colour changes the dilation and so the rasters.
  BlurredGlyphs::blur_run(cache, glyphs("Tavrin", {13.25f, 8}), system(), 1, 2, white());
  EXPECT_EQ(cache.compositions, 3u);
}

TEST_F(GlyphFixture, LevelsPaddingAndEmptyRuns) {
  GlyphCache sharp;
  auto zero = BlurredGlyphs::blur_run(sharp, glyphs("Hi", {0, 0}), system(), 1, 0, black());
  ASSERT_TRUE(zero);
  EXPECT_EQ(static_cast<std::size_t>(zero->image->width()), sharp.levels[0].width());  // no padding
  EXPECT_EQ(sharp.levels.size(), 1u);
  const QImage& z = zero->image->image();
  // Without a blur, stems must still reach full alpha; a mask softened by mistake would leave few
  // or no pixels at 255.
  int opaque = 0;
  for (int y = 0; y < z.height(); ++y)
    for (int x = 0; x < z.width(); ++x) opaque += qAlpha(z.pixel(x, y)) == 255;
  EXPECT_GT(opaque, 20);  // sharp stems

  GlyphCache cache;
  auto big = BlurredGlyphs::blur_run(cache, glyphs("Hi", {0, 0}), system(), 2, 3, black());
  ASSERT_EQ(cache.levels.size(), 2u);  // 3 x 2 = 6: one halving, scale 1
  // Width minus half the width, in whole numbers, is the half rounded up: 45 would give 45 - 22 =
  // 23, as in halved().
  EXPECT_EQ(cache.levels[1].width(), cache.levels[0].width() - cache.levels[0].width() / 2);
  // On the halved level the radius is 3 * 1 = 3 pixels, so the pad is 9 on each side and 18 in
  // all. The level's scale is 1, so pixels and logical units agree in the next two checks.
  EXPECT_EQ(static_cast<std::size_t>(big->image->width()), cache.levels[1].width() + 18);
  EXPECT_FLOAT_EQ(big->placement.size.width, cache.levels[1].width() + 18.f);
  EXPECT_FLOAT_EQ(big->placement.origin.x, cache.origin_x / 2.f - 9);
  // The halvings stay while the radius animates.
  BlurredGlyphs::blur_run(cache, glyphs("Hi", {0, 0}), system(), 2, 1, black());
  EXPECT_EQ(cache.levels.size(), 2u);
  EXPECT_EQ(cache.compositions, 1u);

  GlyphCache empty;
  // A run without glyphs still returns an image: two pads of 3 * 2 = 6 around nothing, 12 wide and
  // fully transparent.
  auto nothing = BlurredGlyphs::blur_run(empty, {}, system(), 1, 2, black());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(empty.levels[0].width(), 0u);
  EXPECT_EQ(nothing->image->width(), 12);
  const QImage& n = nothing->image->image();
  for (int y = 0; y < n.height(); ++y)
    for (int x = 0; x < n.width(); ++x) ASSERT_EQ(qAlpha(n.pixel(x, y)), 0);
}

// ---- blurred elements in a window --------------------------------------------

std::size_t images_in(const Window& w) {
  std::size_t n = 0;
  for (const auto& p : w.scene().primitives()) n += std::holds_alternative<ImagePrim>(p);
  return n;
}
std::size_t texts_in(const Window& w) {
  std::size_t n = 0;
  for (const auto& p : w.scene().primitives()) n += std::holds_alternative<TextPrim>(p);
  return n;
}
// Returns shared ownership, so an image kept by a test stays alive and a later one cannot reuse
// its address. That makes comparing the pointers a sound test of whether an image was rebuilt.
std::shared_ptr<RenderImage> first_image(const Window& w) {
  for (const auto& p : w.scene().primitives())
    if (const auto* i = std::get_if<ImagePrim>(&p)) return i->image;
  return nullptr;
}

struct BlurredFixture : ::testing::Test {
  // Both globals must be set before a window opens, since the elements are built and painted from
  // them. PlatformText is given a pointer to the app's own text system.
  BlurredFixture() {
    h.app->set_global(theme::Theme::for_appearance(false));
    h.app->set_global(PlatformText{&h.app->text_system()});
  }
  testing::InterfaceHarness h;
};

TEST_F(BlurredFixture, TextIsAnImageWhileBlurredAndSharpBelowTheThreshold) {
  // The builder runs again for each frame and copies these pointers, not the values, so the test
  // can change the radius or remove the element between draws.
  auto radius = std::make_shared<float>(3);
  auto shown = std::make_shared<bool>(true);
  auto& w = h.open({300, 80}, [=](Window&, App&) -> AnyElement {
    auto root = div().size_full().text_color(black());
    if (*shown) std::move(root).child(ui::blurred_glyphs::text("title", "Welcome", *radius));
    return root;
  });
  EXPECT_EQ(images_in(w), 1u);
  EXPECT_EQ(texts_in(w), 0u);
  EXPECT_EQ(w.image_store_size(), 1u);
  const auto frame1 = first_image(w);

  // 0.3 is the smallest radius that still blurs; 0.29 further down crosses to plain text, where
  // the stored image has to go as well.
  for (float r : {2.f, 1.f, 0.5f, 0.3f}) {
    *radius = r;
    w.refresh();
    w.draw();
    EXPECT_EQ(images_in(w), 1u) << r;
    EXPECT_EQ(w.image_store_size(), 1u) << r;  // the last image is dropped at once
    EXPECT_NE(first_image(w), frame1);
  }
  *radius = 0.29f;
  w.refresh();
  w.draw();
  EXPECT_EQ(images_in(w), 0u);
  EXPECT_EQ(texts_in(w), 1u);
  EXPECT_EQ(w.image_store_size(), 0u);

  *radius = 2;
  w.refresh();
  w.draw();
  EXPECT_EQ(w.image_store_size(), 1u);
  *shown = false;  // the element goes: its state's release frees the image
  w.refresh();
  w.draw();
  EXPECT_EQ(w.image_store_size(), 0u);
  auto node = std::find_if(w.accessibility_nodes().begin(), w.accessibility_nodes().end(),
                           [](const AccessibilityNode& n) { return n.props.label == "Welcome"; });
  EXPECT_EQ(node, w.accessibility_nodes().end());
}

TEST_F(BlurredFixture, TheThresholdIsInDevicePixels) {
  // 0.2 logical is 0.2 device pixels at scale 1, under 0.3 and drawn as text, but 0.4 at scale 2
  // and drawn as an image.
  for (float scale : {1.f, 2.f}) {
    auto& w = h.open(
        {200, 60},
        [](Window&, App&) -> AnyElement {
          return div().size_full().child(ui::blurred_glyphs::text("t", "Sharp", 0.2f));
        },
        false, scale);
    EXPECT_EQ(images_in(w), scale == 2 ? 1u : 0u) << scale;
    // The words must stay readable to assistive tools in both forms, as an image carries no text
    // of its own.
    auto node = std::find_if(w.accessibility_nodes().begin(), w.accessibility_nodes().end(),
                             [](const AccessibilityNode& n) { return n.props.label == "Sharp"; });
    ASSERT_NE(node, w.accessibility_nodes().end());
    EXPECT_EQ(node->props.value, "Sharp");
    h.app->close_window(w);
    h.app->run_until_idle();
  }
}

// The leftmost and rightmost inked columns in rows [top, bottom).
std::pair<int, int> ink_columns(const QImage& img, int top, int bottom) {
  // These start values are reversed on purpose: if no pixel is dark enough, the result is (width,
  // -1), which fails the position checks instead of passing as a real extent.
  int lo = img.width(), hi = -1;
  for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 140) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

TEST_F(BlurredFixture, BlurredTrackedTextKeepsItsLetterSpacing) {
  auto radius = std::make_shared<float>(0);
  auto tracking = std::make_shared<float>(12);
  auto& w = h.open({400, 80}, [=](Window&, App&) -> AnyElement {
    ui::TrackedText t;
    t.id = "tracked";
    t.text = "Tavrin";
    t.size = 24;
    t.tracking = *tracking;
    t.color = black();
    return div().size_full().bg(white()).flex_col().items_start().child(
        ui::blurred_glyphs::tracked_text("tracked-blur", std::move(t), *radius));
  });
  // Sets both values, redraws and measures. images_in afterwards describes the frame from the
  // latest call, so its checks must directly follow the call they belong to.
  const auto extent = [&](float r, float track) {
    *radius = r;
    *tracking = track;
    w.refresh();
    w.draw();
    return ink_columns(w.render_to_image()->image(), 0, 80);
  };
  const auto sharp = extent(0, 12);
  EXPECT_EQ(images_in(w), 0u);
  // 0.35 is just over the threshold, so the text goes through the image path while its edges
  // hardly spread and can be compared with the sharp ones.
  const auto blurred = extent(0.35f, 12);
  EXPECT_EQ(images_in(w), 1u);
  EXPECT_NEAR(blurred.first, sharp.first, 2);
  EXPECT_NEAR(blurred.second, sharp.second, 2);
  // Without the spacing the word would be five steps of 12 px narrower.
  const auto untracked = extent(0.35f, 0);
  // Both widths are measured at the same radius, so the spread of the blur cancels out. Six
  // letters have five gaps between them, 60 px in all; space after the last letter leaves no ink.
  EXPECT_NEAR((blurred.second - blurred.first) - (untracked.second - untracked.first), 5 * 12, 3);
}

TEST_F(BlurredFixture, ABlurredParagraphIsOneElementWithItsLinesAligned) {
  for (TextAlign align : {TextAlign::Left, TextAlign::Center, TextAlign::Right}) {
    auto radius = std::make_shared<float>(0);
    auto& w = h.open({300, 120}, [=](Window&, App&) -> AnyElement {
      return div().size_full().bg(white()).text_color(black()).flex_col().items_start().child(
          div().w(px(240)).text_size(px(16)).line_height(px(24)).text_align(align).child(
              ui::blurred_glyphs::text("paragraph", "words that wrap onto a second line end", *radius)));
    });
    // Lines are 24 px high, so they fill rows 0 to 24 and 24 to 48. Each band stays 2 px clear of
    // the border so that ink from one line does not count for the other.
    const auto rows = [&](float r) {
      *radius = r;
      w.refresh();
      w.draw();
      const QImage img = w.render_to_image()->image();
      return std::pair{ink_columns(img, 2, 22), ink_columns(img, 26, 46)};
    };
    const auto sharp = rows(0);
    // The blurred frame has to be drawn last, because the image count below reads the current
    // scene.
    const auto blurred = rows(0.35f);
    // The whole paragraph is one image.
    EXPECT_EQ(images_in(w), 1u);
    for (const auto& [b, s] :
         {std::pair{blurred.first, sharp.first}, std::pair{blurred.second, sharp.second}}) {
      EXPECT_NEAR(b.first, s.first, 2) << static_cast<int>(align);
      EXPECT_NEAR(b.second, s.second, 2) << static_cast<int>(align);
    }
    // The short line is where the alignment puts it.
    const auto [lo, hi] = sharp.second;
    if (align == TextAlign::Left) {
      EXPECT_LE(lo, 3);
    }
    if (align == TextAlign::Center) {
      EXPECT_NEAR((lo + hi) / 2, 120, 3);
    }
    if (align == TextAlign::Right) {
      EXPECT_GE(hi, 234);
    }
    h.app->close_window(w);
    h.app->run_until_idle();
  }
}

TEST_F(BlurredFixture, ThePulseOutlineIsRebuiltOnlyWhenItsLookChanges) {
  using Outline = ui::blurred::Blurred<ui::blurred::PulseOutline>;
  struct Look {
    float scale = 1, radius = 2, width = 120;
    Hsla color = Hsla::from_rgba({0.2f, 0.4f, 1, 1});
  };
  auto look = std::make_shared<Look>();
  auto& w = h.open({300, 200}, [=](Window&, App&) -> AnyElement {
    return div().size_full().child(
        Outline("pulse", div().absolute().left(px(50)).top(px(40)).w(px(look->width)).h(px(80)),
                ui::blurred::PulseOutline{look->color, look->scale}, look->radius));
  });
  auto redraw = [&] {
    w.refresh();
    w.draw();
    return first_image(w);
  };
  const auto built = first_image(w);
  ASSERT_TRUE(built);
  const auto b = std::get<ImagePrim>(
      *std::find_if(w.scene().primitives().begin(), w.scene().primitives().end(),
                    [](const Primitive& p) { return std::holds_alternative<ImagePrim>(p); }));
  // Margin ceil(1.8) = 2, pad ceil(6) = 6: the outline's box grows by 8 each side.
  EXPECT_FLOAT_EQ(b.bounds.origin.x, 42);
  EXPECT_FLOAT_EQ(b.bounds.size.width, 136);
  ASSERT_TRUE(b.clip);
  EXPECT_FLOAT_EQ(b.clip->origin.x, 43);

  // The scale is applied to the placed image, about the box's centre at 50 + 120 / 2 = 110, so the
  // same image is drawn 136 * 1.2 = 163.2 wide.
  look->scale = 1.2f;
  EXPECT_EQ(redraw(), built);
  const auto scaled = std::get<ImagePrim>(
      *std::find_if(w.scene().primitives().begin(), w.scene().primitives().end(),
                    [](const Primitive& p) { return std::holds_alternative<ImagePrim>(p); }));
  EXPECT_NEAR(scaled.bounds.size.width, 136 * 1.2f, 1e-3);
  EXPECT_NEAR(scaled.bounds.origin.x + scaled.bounds.size.width / 2, 110, 1e-3);  // about the centre
  // The changes add up from one round to the next. Each must give a new image, a redraw without a
  // change must keep it, and the replaced image must leave the store.
  for (auto change : std::vector<std::function<void()>>{
           [&] { look->color.l = 0.7f; }, [&] { look->radius = 3; }, [&] { look->width = 130; }}) {
    const auto before = first_image(w);
    change();
    const auto after = redraw();
    EXPECT_NE(after, before);
    EXPECT_EQ(redraw(), after);
    EXPECT_EQ(w.image_store_size(), 1u);
  }
  const auto before = first_image(w);
  // The image is made in device pixels, so a new window scale needs a new one although the look is
  // the same.
  w.resize({300, 200}, 2);
  w.draw();
  EXPECT_NE(first_image(w), before);
}

// ---- the mark and the gallery ----------------------------------------------------

TEST_F(BlurredFixture, TheMarkIsFiveBarsAndTheName) {
  auto& w = h.open({200, 40}, [](Window&, App& app) -> AnyElement {
    return div().size_full().bg(white()).p(px(8)).child(ui::mark::TavrinMark{}.render(app));
  });
  auto mark = w.bounds_of({"tavrin-mark"});
  ASSERT_TRUE(mark);
  EXPECT_GT(mark->size.width, 18 + 8 + 40);
  EXPECT_GE(mark->size.height, 17);
  auto node = std::find_if(w.accessibility_nodes().begin(), w.accessibility_nodes().end(),
                           [](const AccessibilityNode& n) { return n.props.label == "Tavrin"; });
  EXPECT_NE(node, w.accessibility_nodes().end());
  const QImage img = h.image(w);
  // The tallest bar (the second, 4 px in) reaches above the first one.
  const int top = static_cast<int>(mark->origin.y + (mark->size.height - 17) / 2);
  // One row below that top, 5 px in hits the tall second bar and is dark, while 1 px in is above
  // the shorter first bar and shows the white ground.
  EXPECT_LT(qGray(img.pixel(static_cast<int>(mark->origin.x) + 5, top + 1)), 128);
  EXPECT_GT(qGray(img.pixel(static_cast<int>(mark->origin.x) + 1, top + 1)), 128);
}

TEST_F(BlurredFixture, Gallery) {
  auto title = h.gallery("blurred-title", {420, 330}, [](Window&, App& app) -> AnyElement {
    const auto& t = theme::ActiveTheme::theme(app);
    std::vector<AnyElement> rows;
    // The radius times ten goes into each element's id, giving 80, 40, 20, 10, 5 and 0. Without
    // the factor, 0.5 and 0 would both become 0 and share an id.
    for (float r : {8.f, 4.f, 2.f, 1.f, 0.5f, 0.f})
      rows.push_back(
          ui::Typography::typeface(div(), ui::Face::NotoSerif, 32, 400)
              .h(px(52))
              .child(ui::blurred_glyphs::text(ElementId("title", static_cast<std::uint64_t>(r * 10)),
                                              "Welcome to Tavrin", r)));
    return div()
        .size_full()
        .bg(t.colors.background)
        .text_color(t.colors.text_primary)
        .p(px(12))
        .flex()
        .flex_col()
        .children(std::move(rows));
  });
  EXPECT_EQ(title.size(), 4u);

  auto shapes = h.gallery("soft-shapes", {420, 300}, [](Window&, App& app) -> AnyElement {
    const auto& t = theme::ActiveTheme::theme(app);
    const Hsla accent = t.colors.accent;
    std::vector<AnyElement> items;
    // The gradient ends in the same accent at opacity 0, so it fades out without shifting towards
    // another colour.
    items.push_back(SoftShape{.paint = ui::soft_shape::Radial{0, 90, {accent, accent.opacity(0)}},
                              .size = {180, 180},
                              .feather = 24,
                              .center = {110, 120},
                              .opacity = 0.9f}
                        .render());
    items.push_back(
        SoftShape{.paint =
                      ui::soft_shape::Linear{
                          {0, 0.5f}, {1, 0.5f}, {Hsla::from_rgb_hex(0xff7a59), Hsla::from_rgb_hex(0x7b61ff)}},
                  .size = {200, 70},
                  .feather = 12,
                  .rotation = -20,
                  .center = {290, 90},
                  .kind = SoftShapeKind::Rectangle}
            .render());
    items.push_back(
        SoftShape{.paint =
                      ui::soft_shape::Linear{
                          {0.5f, 0}, {0.5f, 1}, {Hsla::from_rgb_hex(0x35c2a0), Hsla::from_rgb_hex(0x2b6cff)}},
                  .size = {160, 90},
                  .feather = 2,
                  .center = {300, 220},
                  .opacity = 0.8f}
            .render());
    return div().size_full().bg(t.colors.background).children(std::move(items));
  });
  EXPECT_EQ(shapes.size(), 4u);

  auto mark = h.gallery("tavrin-mark", {160, 40}, [](Window&, App& app) -> AnyElement {
    return div()
        .size_full()
        .bg(theme::ActiveTheme::theme(app).colors.background)
        .p(px(10))
        .child(ui::mark::TavrinMark{}.render(app));
  });
  EXPECT_EQ(mark.size(), 4u);

  auto grain = h.gallery("grain-backdrop", {500, 300}, [](Window&, App& app) -> AnyElement {
    return div().size_full().relative_pos().child(ui::grain::backdrop(app));
  });
  EXPECT_EQ(grain.size(), 4u);
  auto rounded = h.gallery("grain-rounded", {240, 160}, [](Window&, App& app) -> AnyElement {
    return div()
        .size_full()
        .bg(theme::ActiveTheme::theme(app).colors.background)
        .p(px(20))
        .child(div().size_full().child(ui::grain::Grain({24, 0, 0, 0})));
  });
  // The first entry is the path of a picture. The grain box runs from x = 20 to 220: (21, 21) lies
  // in the corner cut by the radius of 24, and (218, 21) is just inside the square corner.
  const QImage r(QString::fromStdString(rounded[0]));
  EXPECT_EQ(r.pixel(21, 21), r.pixel(5, 5));   // the rounded corner shows the ground
  EXPECT_NE(r.pixel(218, 21), r.pixel(5, 5));  // the square one the grain (alpha 85 at its first pixel)
}

}  // namespace
}  // namespace tavrin
