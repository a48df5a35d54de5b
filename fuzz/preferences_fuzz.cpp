// The preferences file as found on disk: any bytes. What parses must write
// back to a text that parses to the same preferences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = tavrin_core::settings::parse_preferences({reinterpret_cast<const char*>(data), size});
  if (!parsed) return 0;
  auto text = tavrin_core::settings::format_preferences(*parsed);
  if (!text) return 0;
  auto again = tavrin_core::settings::parse_preferences(*text);
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
