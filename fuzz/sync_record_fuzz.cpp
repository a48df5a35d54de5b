// A record's plaintext as another device sealed it: any bytes. A record that
// parses writes a canonical plaintext that parses back to the same record
// (members in any order) and writes the same bytes; sealing and opening give
// the plaintext back, and another record key never opens it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync_core/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin_sync_core;
  auto payload = Payload::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;
  std::string text;
  if (const Record* record = payload->record()) {
    auto plaintext = record->plaintext();
    if (!plaintext) return 0;
    auto again = Payload::parse(*plaintext);
    // The canonical text sorts the members; their order carries nothing.
    const Record* back = again ? again->record() : nullptr;
    if (!back || back->table != record->table || back->id != record->id || !(back->hlc == record->hlc) ||
        back->deleted != record->deleted || nlohmann::json(back->fields) != nlohmann::json(record->fields))
      std::abort();
    auto plaintext_again = again->record()->plaintext();
    if (!plaintext_again || *plaintext_again != *plaintext) std::abort();
    text = *plaintext;
  } else {
    auto again = Payload::parse(payload->held()->canonical);
    if (!again || !again->held() || !(*again->held() == *payload->held())) std::abort();
    text = payload->held()->canonical;
  }
  Key key{};
  key[0] = 1;
  Nonce nonce{};
  auto sealed = record::seal(key, "space", "record", 1, text, nonce);
  if (!sealed) std::abort();
  auto opened = record::open(key, "space", "record", 1, *sealed);
  if (!opened || std::string(opened->begin(), opened->end()) != text) std::abort();
  if (record::open(key, "space", "other", 1, *sealed)) std::abort();
  return 0;
}
