// A reply body from the speech service: the nesting check, the JSON read
// and the error text of a failed reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/api/client.h"

namespace {

using tavrin_core::api::max_reply_depth;

// Depth of a value read by the reader, which refuses more than the limit,
// so this recursion is bounded.
size_t depth_of(const nlohmann::json& value) {
  size_t deepest = 0;
  if (value.is_structured())
    for (const auto& member : value) deepest = std::max(deepest, depth_of(member));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin_core::api::Response response{200, std::string(reinterpret_cast<const char*>(data), size)};
  auto read = response.json<nlohmann::json>();
  bool too_deep = tavrin_core::api::nested_deeper_than(response.body, max_reply_depth);
  if (read && (too_deep || depth_of(*read) > max_reply_depth)) std::abort();
  (void)tavrin_core::api::http_error(response.body, 500);
  (void)response.json<tavrin_core::api::Optimized>();
  return 0;
}
