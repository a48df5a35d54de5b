// The readers of reply bodies, apart from the client's network code.
#include "core/api/client.h"

namespace tavrin_core::api {

// Counts open brackets without parsing or recursion, so it can run before the parser does. With
// depth 2, "[[]]" passes and "[[[" returns true at the third bracket.
bool nested_deeper_than(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++level > depth) return true;
    } else if ((c == ']' || c == '}') && level > 0) {
      // The check for level > 0 keeps a stray closing bracket from wrapping the unsigned counter.
      --level;
    }
  }
  return false;
}

ApiError http_error(std::string_view body, uint16_t status) {
  std::optional<std::string> message;
  if (nested_deeper_than(body, max_reply_depth)) return ApiError::http(status, std::nullopt);
  // With exceptions off, a body that is not JSON gives a discarded value, which is not an object,
  // so the error keeps its status and has no message.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    auto found = parsed.find("error");
    if (found == parsed.end()) found = parsed.find("message");
    if (found != parsed.end() && found->is_string()) message = found->get<std::string>();
  }
  return ApiError::http(status, std::move(message));
}

void from_json(const nlohmann::json& json, Optimized& optimized) {
  json.at("instructions").get_to(optimized.instructions);
  json.at("prompt").get_to(optimized.prompt);
}

}  // namespace tavrin_core::api
