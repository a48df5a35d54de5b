/*
 * Gives the short texts of sample formats, words a backend error and picks a device's default
 * capture format.
 */
#include "core/audio/host.h"

#include <algorithm>
#include <array>

namespace tavrin_core::audio {

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  // Reached only by a value that is no enumerator, as every format has its case above.
  return "?";
}

std::string host_error::backend_specific(std::string_view description) {
  return "A backend-specific error has occurred: " + std::string(description);
}

// Walks the fixed order rather than the device's list, so the order in which the device reports
// has no effect: F64 and F32 give F32 either way round. A new format needs a place here to be
// picked.
std::optional<SampleFormat> preferred_format(std::span<const SampleFormat> supported) {
  static constexpr std::array order = {SampleFormat::I16, SampleFormat::F32, SampleFormat::I32,
                                       SampleFormat::I24, SampleFormat::U16, SampleFormat::U32,
                                       SampleFormat::I8,  SampleFormat::U8,  SampleFormat::F64,
                                       SampleFormat::I64, SampleFormat::U64};
  for (auto format : order) {
    if (std::find(supported.begin(), supported.end(), format) != supported.end()) return format;
  }
  return std::nullopt;
}

}  // namespace tavrin_core::audio
