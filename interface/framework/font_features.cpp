/*
 * Makes a copy of a font in which chosen OpenType features are already applied and the family has
 * a new name. derive_face maps each code point to its nominal glyph, runs that glyph through the
 * features' GSUB lookups, and writes the outcome into a new cmap. It also rewrites the name table,
 * copies the remaining tables except the signature, and lets HarfBuzz assemble the font. Since
 * only single and alternate substitutions are followed, features that depend on several glyphs or
 * on context leave the mapping unchanged.
 */
#include "interface/framework/font_features.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace tavrin::framework {

namespace {

using Blob = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;
using Face = std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)>;
using Set = std::unique_ptr<hb_set_t, decltype(&hb_set_destroy)>;

// Big-endian reading and writing of sfnt data.
std::uint16_t u16(std::span<const std::byte> d, std::size_t at) {
  // A read past the end yields 0, so a truncated table looks like zero counts and offsets to the
  // callers, which do no bounds checks of their own for GSUB.
  if (at + 2 > d.size()) return 0;
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(d[at]) << 8) |
                                    std::to_integer<unsigned>(d[at + 1]));
}

// Appends big-endian values; u16 keeps the low 16 bits of its argument, so callers check sizes and
// offsets that might not fit.
struct Writer {
  std::vector<std::byte> out;
  void u16(std::uint32_t v) {
    out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
    out.push_back(static_cast<std::byte>(v & 0xFF));
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void bytes(std::span<const std::byte> b) { out.insert(out.end(), b.begin(), b.end()); }
};

// The vector moves to the heap and is freed by the blob's destroy callback, so the bytes live as
// long as HarfBuzz holds a reference, even after the returned handle is gone.
Blob blob_of(std::vector<std::byte> bytes) {
  auto* owned = new std::vector<std::byte>(std::move(bytes));
  return Blob(hb_blob_create(reinterpret_cast<const char*>(owned->data()),
                             static_cast<unsigned>(owned->size()), HB_MEMORY_MODE_READONLY, owned,
                             [](void* p) { delete static_cast<std::vector<std::byte>*>(p); }),
              &hb_blob_destroy);
}

// The span borrows the blob's memory and is valid only while the blob is alive.
std::span<const std::byte> bytes_of(hb_blob_t* blob) {
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  return {reinterpret_cast<const std::byte*>(data), length};
}

// The GSUB lookups of the features, in the order they apply, with the
// alternate each one picks (a feature's value less one).
std::map<unsigned, unsigned> feature_lookups(hb_face_t* face, const FontFeatures& features) {
  std::map<unsigned, unsigned> out;
  for (const auto& [tag, value] : features.features) {
    // A feature set to 0 is off; skipping it also keeps value - 1 below from wrapping around.
    if (value == 0) continue;
    const hb_tag_t tags[] = {hb_tag_from_string(tag.data(), static_cast<int>(tag.size())), HB_TAG_NONE};
    Set lookups(hb_set_create(), &hb_set_destroy);
    // Null script and language lists collect the feature's lookups across all scripts and
    // languages.
    hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, nullptr, nullptr, tags, lookups.get());
    // The map sorts by lookup index, the order in which GSUB lookups apply. When two features
    // share a lookup, emplace keeps the alternate of the first one. A value of 2 is stored as 1,
    // the second alternate.
    for (hb_codepoint_t l = HB_SET_VALUE_INVALID; hb_set_next(lookups.get(), &l);) out.emplace(l, value - 1);
  }
  return out;
}

using CharMap = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // code point, glyph; ascending

// The index of `glyph` in a coverage table, if it is covered.
std::optional<std::size_t> coverage_index(std::span<const std::byte> d, std::size_t at, std::uint32_t glyph) {
  const std::uint16_t format = u16(d, at), count = u16(d, at + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (format == 1 && u16(d, at + 4 + 2 * i) == glyph) return i;
    if (format != 2) continue;
    // Format 2 stores ranges of first glyph, last glyph and the index of the first. For a range 10
    // to 14 starting at index 3, glyph 12 gives 3 + 2 = 5.
    const std::size_t r = at + 4 + 6 * i;
    if (glyph >= u16(d, r) && glyph <= u16(d, r + 2)) return u16(d, r + 4) + (glyph - u16(d, r));
  }
  return std::nullopt;
}

// What a single (1) or alternate (3) substitution subtable makes of
// `glyph`; extension subtables (7) lead to one of those.
std::optional<std::uint32_t> substitute(std::span<const std::byte> d, std::size_t at, std::uint16_t type,
                                        std::uint32_t glyph, unsigned alternate) {
  // An extension subtable holds the real lookup type at byte 2 and a 32-bit offset at byte 4,
  // counted from its own start.
  if (type == 7)
    return substitute(d, at + ((std::uint32_t{u16(d, at + 4)} << 16) | u16(d, at + 6)), u16(d, at + 2), glyph,
                      alternate);
  const auto index = coverage_index(d, at + u16(d, at + 2), glyph);
  if (!index) return std::nullopt;
  const std::uint16_t format = u16(d, at);
  // The delta is added modulo 65536, so it can also lower the glyph: glyph 5 with delta 0xFFFE
  // gives 3.
  if (type == 1 && format == 1) return (glyph + u16(d, at + 4)) & 0xFFFF;
  if (type == 1 && format == 2 && *index < u16(d, at + 4)) return u16(d, at + 6 + 2 * *index);
  if (type == 3 && format == 1 && *index < u16(d, at + 4)) {
    // An alternate set is a count followed by glyph ids. An alternate beyond the count gives
    // nullopt, and the glyph then stays as it was unless a later subtable replaces it.
    const std::size_t set = at + u16(d, at + 6 + 2 * *index);
    if (alternate < u16(d, set)) return u16(d, set + 2 + 2 * alternate);
  }
  return std::nullopt;
}

// `glyph` after one lookup: its first subtable that covers the glyph.
std::uint32_t apply_lookup(std::span<const std::byte> gsub, unsigned lookup, std::uint32_t glyph,
                           unsigned alternate) {
  // Byte 8 of the GSUB header holds the offset of the lookup list. Lookup offsets count from that
  // list, and subtable offsets from their lookup.
  const std::size_t list = u16(gsub, 8);
  if (lookup >= u16(gsub, list)) return glyph;
  const std::size_t at = list + u16(gsub, list + 2 + 2 * lookup);
  const std::uint16_t type = u16(gsub, at), subtables = u16(gsub, at + 4);
  for (std::size_t i = 0; i < subtables; ++i)
    if (auto out = substitute(gsub, at + u16(gsub, at + 6 + 2 * i), type, glyph, alternate)) return *out;
  return glyph;
}

// Builds the ascending code point to glyph map that both cmap writers rely on, and sets changed to
// the number of code points whose glyph differs from the nominal one.
CharMap substituted_map(hb_face_t* face, const FontFeatures& features, std::size_t& changed) {
  std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font(hb_font_create(face), &hb_font_destroy);
  Set unicodes(hb_set_create(), &hb_set_destroy);
  hb_face_collect_unicodes(face, unicodes.get());
  const auto lookups = feature_lookups(face, features);
  Blob table(hb_face_reference_table(face, HB_OT_TAG_GSUB), &hb_blob_destroy);
  const auto gsub = bytes_of(table.get());
  CharMap map;
  changed = 0;
  for (hb_codepoint_t cp = HB_SET_VALUE_INVALID; hb_set_next(unicodes.get(), &cp);) {
    hb_codepoint_t nominal = 0;
    // Code points without a nominal glyph get no entry, so they stay unmapped in the new cmap.
    if (!hb_font_get_nominal_glyph(font.get(), cp, &nominal)) continue;
    std::uint32_t glyph = nominal;
    // apply_lookup needs the ten header bytes up to the lookup list offset; with a shorter or
    // absent table the nominal glyphs are kept. Otherwise each lookup works on the result of the
    // one before, so substitutions can chain.
    if (gsub.size() >= 10)
      for (const auto& [lookup, alternate] : lookups) glyph = apply_lookup(gsub, lookup, glyph, alternate);
    changed += glyph != nominal;
    map.emplace_back(cp, glyph);
  }
  return map;
}

// Format 4 for the Basic Multilingual Plane, in segments of consecutive
// glyphs; nullopt when that does not fit the format's 16-bit length.
std::optional<std::vector<std::byte>> cmap_format4(const CharMap& map) {
  struct Segment {
    std::uint32_t start, end, glyph;
  };
  std::vector<Segment> segments;
  for (const auto& [cp, glyph] : map) {
    // The map is ascending, so everything from here on is outside this format; 0xFFFF itself is
    // reserved for the closing segment.
    if (cp >= 0xFFFF) break;
    // A segment grows only while code points and glyphs both rise by one. Mapping 65 to 10, 66 to
    // 11 and 67 to 40 gives two segments, 65 to 66 and 67 alone.
    if (!segments.empty() && segments.back().end + 1 == cp &&
        segments.back().glyph + (cp - segments.back().start) == glyph)
      segments.back().end = cp;
    else
      segments.push_back({cp, cp, glyph});
  }
  // The format requires a last segment ending at 0xFFFF; its delta works out as 1, which maps
  // 0xFFFF to glyph 0.
  segments.push_back({0xFFFF, 0xFFFF, 0});
  const std::size_t n = segments.size();
  // Fourteen header bytes, two of padding and four 16-bit values per segment; at most 8189
  // segments fit.
  const std::size_t length = 16 + 8 * n;
  if (length > 0xFFFF) return std::nullopt;
  // Finds the largest power of two not above n for the binary search fields. With n = 5, search is
  // 4 and selector 2, so the three fields written are 8, 2 and 2.
  std::uint32_t search = 1, selector = 0;
  while (search * 2 <= n) search *= 2, ++selector;
  Writer w;
  w.u16(4);
  w.u16(static_cast<std::uint32_t>(length));
  w.u16(0);
  w.u16(static_cast<std::uint32_t>(2 * n));
  w.u16(2 * search);
  w.u16(selector);
  w.u16(static_cast<std::uint32_t>(2 * n - 2 * search));
  for (const auto& s : segments) w.u16(s.end);
  w.u16(0);
  for (const auto& s : segments) w.u16(s.start);
  // The delta wraps modulo 65536: start 65 with glyph 10 stores 0xFFC9, and 65 + 0xFFC9 comes back
  // to 10.
  for (const auto& s : segments) w.u16((s.glyph - s.start) & 0xFFFF);
  // Zero range offsets tell readers to compute the glyph from the delta alone, so no glyph array
  // follows.
  for (std::size_t i = 0; i < n; ++i) w.u16(0);
  return w.out;
}

// Format 12 for every code point, in groups of consecutive glyphs.
std::vector<std::byte> cmap_format12(const CharMap& map) {
  struct Group {
    std::uint32_t start, end, glyph;
  };
  std::vector<Group> groups;
  for (const auto& [cp, glyph] : map) {
    if (!groups.empty() && groups.back().end + 1 == cp &&
        groups.back().glyph + (cp - groups.back().start) == glyph)
      groups.back().end = cp;
    else
      groups.push_back({cp, cp, glyph});
  }
  Writer w;
  w.u16(12);
  w.u16(0);
  // The length covers the 16 header bytes and 12 bytes per group, so two groups give 40.
  w.u32(static_cast<std::uint32_t>(16 + 12 * groups.size()));
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    w.u32(g.start);
    w.u32(g.end);
    w.u32(g.glyph);
  }
  return w.out;
}

// Writes the full Unicode subtable, preceded by the format 4 one when that fits. The records must
// stay sorted by platform and encoding, hence 3, 1 before 3, 10. With both present the first
// subtable starts at byte 4 + 8 * 2 = 20.
std::vector<std::byte> cmap_table(const CharMap& map) {
  auto bmp = cmap_format4(map);
  auto full = cmap_format12(map);
  const std::uint32_t subtables = bmp ? 2 : 1;
  Writer w;
  w.u16(0);
  w.u16(subtables);
  std::uint32_t offset = 4 + 8 * subtables;
  if (bmp) {
    w.u16(3), w.u16(1), w.u32(offset);
    offset += static_cast<std::uint32_t>(bmp->size());
  }
  w.u16(3), w.u16(10), w.u32(offset);
  if (bmp) w.bytes(*bmp);
  w.bytes(full);
  return w.out;
}

// Names that carry the family: family, unique id, full name, PostScript
// name, typographic and WWS family.
constexpr std::uint16_t kUniqueId = 3, kPostScript = 6;
bool names_family(std::uint16_t id) {
  return id == 1 || id == kUniqueId || id == 4 || id == kPostScript || id == 16 || id == 21;
}

// Keeps only letters and digits because PostScript names may not hold spaces and some other
// characters. From family Foo and derived name Foo ss01 cv05=2 it gives ss01cv052. The derived
// name must be at least as long as the family, or substr throws.
std::string ascii_suffix(std::string_view derived, std::string_view family) {
  std::string out;
  for (char c : derived.substr(family.size()))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// With family Foo and derived name Foo ss01, Foo Bold becomes Foo ss01 Bold and the PostScript
// name Foo-Bold becomes Foo-Bold-ss01. A unique id or full name that does not begin with the
// family gets the derived name in front; the other family names are replaced by it.
std::u16string renamed(std::uint16_t id, std::u16string name, std::string_view family,
                       std::string_view derived) {
  const std::u16string from(family.begin(), family.end()), to(derived.begin(), derived.end());
  if (id == kPostScript) {
    const std::string suffix = ascii_suffix(derived, family);
    return name + u"-" + std::u16string(suffix.begin(), suffix.end());
  }
  if (name.starts_with(from)) return to + name.substr(from.size());
  return id == kUniqueId || id == 4 ? to + u" " + name : to;
}

// The name table with the family's names renamed. Names in a Macintosh
// encoding are kept when they are ASCII and dropped otherwise.
std::optional<std::vector<std::byte>> name_table(std::span<const std::byte> d, std::string_view family,
                                                 std::string_view derived) {
  // Only name table version 0 is handled. An absent table is an empty span and ends here too,
  // which makes derive_face fail.
  if (d.size() < 6 || u16(d, 0) != 0) return std::nullopt;
  const std::uint16_t count = u16(d, 2), strings = u16(d, 4);
  if (6 + 12 * std::size_t{count} > d.size()) return std::nullopt;
  struct Record {
    std::uint16_t platform, encoding, language, id;
    std::vector<std::byte> text;
  };
  std::vector<Record> records;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 12 * i;
    Record r{u16(d, at), u16(d, at + 2), u16(d, at + 4), u16(d, at + 6), {}};
    const std::size_t len = u16(d, at + 8), off = std::size_t{strings} + u16(d, at + 10);
    // Each string must lie wholly inside the table; one bad record rejects the whole table instead
    // of yielding a partial copy.
    if (off + len > d.size()) return std::nullopt;
    const auto text = d.subspan(off, len);
    // Platforms 0 and 3 are read as two-byte big-endian units, platform 1 as single bytes. Strings
    // of other platforms, and names that do not carry the family, are copied unchanged.
    const bool wide = r.platform == 0 || r.platform == 3;
    if (!names_family(r.id) || (!wide && r.platform != 1)) {
      r.text.assign(text.begin(), text.end());
      records.push_back(std::move(r));
      continue;
    }
    std::u16string name;
    bool ascii = true;
    for (std::size_t k = 0; wide ? k + 1 < len : k < len; k += wide ? 2 : 1) {
      const char16_t c = wide ? static_cast<char16_t>(u16(text, k)) : static_cast<char16_t>(text[k]);
      ascii = ascii && c < 0x80;
      name += c;
    }
    if (!wide && !ascii) continue;
    Writer w;
    for (char16_t c : renamed(r.id, std::move(name), family, derived)) {
      if (wide)
        w.u16(c);
      else
        w.out.push_back(static_cast<std::byte>(c));
    }
    r.text = std::move(w.out);
    records.push_back(std::move(r));
  }
  Writer w;
  w.u16(0);
  w.u16(static_cast<std::uint32_t>(records.size()));
  // Strings are stored right after the records, so this offset uses the number of records kept,
  // which can be lower than the count read.
  w.u16(static_cast<std::uint32_t>(6 + 12 * records.size()));
  std::uint32_t offset = 0;
  for (const auto& r : records) {
    w.u16(r.platform), w.u16(r.encoding), w.u16(r.language), w.u16(r.id);
    w.u16(static_cast<std::uint32_t>(r.text.size())), w.u16(offset);
    offset += static_cast<std::uint32_t>(r.text.size());
  }
  // Lengths and offsets were written as 16-bit values, so a larger total would have wrapped; the
  // table is given up instead.
  if (offset > 0xFFFF) return std::nullopt;
  for (const auto& r : records) w.bytes(r.text);
  return w.out;
}

}  // namespace

// A feature listed with value 0 does not count, matching the lookups and the derived name, which
// skip it as well.
bool has_features(const FontFeatures& features) {
  return std::ranges::any_of(features.features, [](const auto& f) { return f.second != 0; });
}

// Appends each active feature, with its value only when that is not 1: Foo with ss01 at 1 and cv05
// at 2 gives Foo ss01 cv05=2. The result begins with the family, as ascii_suffix needs.
std::string derived_family_name(std::string_view family, const FontFeatures& features) {
  std::string out(family);
  for (const auto& [tag, value] : features.features) {
    if (value == 0) continue;
    out += ' ';
    out += tag;
    if (value == 1) continue;
    out += '=';
    out += std::to_string(value);
  }
  return out;
}

std::optional<DerivedFace> derive_face(std::span<const std::byte> font, const FontFeatures& features,
                                       std::string_view family, std::string_view derived) {
  // The blob borrows the caller's bytes without copying, so they must stay unchanged throughout
  // this call; the result owns a copy of its own.
  Blob source(hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                             HB_MEMORY_MODE_READONLY, nullptr, nullptr),
              &hb_blob_destroy);
  Face face(hb_face_create(source.get(), 0), &hb_face_destroy);
  // HarfBuzz returns an empty face instead of an error for data it cannot parse, so the glyph
  // count serves as the check.
  if (hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  DerivedFace out;
  const CharMap map = substituted_map(face.get(), features, out.changed);
  Blob names(hb_face_reference_table(face.get(), HB_TAG('n', 'a', 'm', 'e')), &hb_blob_destroy);
  auto renamed_names = name_table(bytes_of(names.get()), family, derived);
  if (map.empty() || !renamed_names) return std::nullopt;
  Face builder(hb_face_builder_create(), &hb_face_destroy);
  // The first call only asks for the number of tables, to size the vector that the second call
  // fills.
  std::vector<hb_tag_t> tags(hb_face_get_table_tags(face.get(), 0, nullptr, nullptr));
  unsigned count = static_cast<unsigned>(tags.size());
  hb_face_get_table_tags(face.get(), 0, &count, tags.data());
  for (hb_tag_t tag : tags) {
    // A signature no longer matches the changed tables.
    if (tag == HB_TAG('D', 'S', 'I', 'G')) continue;
    Blob table = tag == HB_TAG('c', 'm', 'a', 'p') ? blob_of(cmap_table(map))
                 : tag == HB_TAG('n', 'a', 'm', 'e')
                     ? blob_of(std::move(*renamed_names))
                     : Blob(hb_face_reference_table(face.get(), tag), &hb_blob_destroy);
    // The builder takes its own reference to the blob, so the local handle can be released at the
    // end of each pass.
    hb_face_builder_add_table(builder.get(), tag, table.get());
  }
  Blob built(hb_face_reference_blob(builder.get()), &hb_blob_destroy);
  const auto bytes = bytes_of(built.get());
  if (bytes.empty()) return std::nullopt;
  out.bytes.assign(bytes.begin(), bytes.end());
  return out;
}

}  // namespace tavrin::framework
