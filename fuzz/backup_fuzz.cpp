// A backup file as the user picked it: any bytes. A document that reads
// encodes to a file that reads back to the same document and encodes to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/backup/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace backup = tavrin_core::backup;
  auto document = backup::read_document({reinterpret_cast<const char*>(data), size});
  if (!document) return 0;
  auto bytes = backup::encode(*document);
  if (!bytes) return 0;
  auto again = backup::read_document(*bytes);
  if (!again) std::abort();
  auto bytes_again = backup::encode(*again);
  if (!bytes_again || *bytes_again != *bytes) std::abort();
  // Only the export time loses its fraction of a second.
  again->exportedAt = document->exportedAt;
  if (!(*again == *document)) std::abort();
  return 0;
}
