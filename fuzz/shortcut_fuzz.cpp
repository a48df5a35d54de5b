// The shortcuts as kept in the preferences file: any bytes. Shortcuts that
// read write back to JSON that reads to the same shortcuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_text.h"
#include "core/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace shortcut = tavrin_core::shortcut;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = tavrin_core::json_text::parse(text);
  if (!parsed) return 0;
  auto read = shortcut::shortcuts_from_json(parsed->value, parsed->repeats);
  if (!read) return 0;
  auto again = shortcut::shortcuts_from_json(shortcut::to_json(*read));
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
