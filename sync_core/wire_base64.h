#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) as the sync service and
// the record fields carry it: always written padded, read only in canonical
// form (padding present, no stray bits, no other characters).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_sync_core::api {

std::string b64_encode(std::string_view bytes);
std::string b64_encode(const std::vector<unsigned char>& bytes);
// The decoded bytes, or why the text is not canonical base64.
std::expected<std::vector<unsigned char>, std::string> b64_decode(std::string_view text);

}  // namespace tavrin_sync_core::api
