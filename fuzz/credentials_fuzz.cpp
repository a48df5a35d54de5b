// credentials.json as found on disk: any bytes. A file that reads takes a
// new entry and keeps every other one; a file that does not is never
// replaced, and its bytes are kept in a copy beside it.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/credentials/file.h"

namespace {

namespace fs = std::filesystem;
using tavrin_core::credentials::file::FileCredentialStore;

fs::path folder() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "credentials-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return made;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const fs::path path = folder() / "credentials.json";
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  { std::ofstream(path, std::ios::binary) << text; }
  ::chmod(path.c_str(), 0600);
  FileCredentialStore store(path);
  auto loaded = store.load_bytes("fuzz", "entry");
  const unsigned char value[] = {1, 2, 3};
  if (!loaded) {
    if (store.write_bytes("fuzz", "new", value)) std::abort();
    if (read(path) != text) std::abort();
    if (read(folder() / "credentials.json.unreadable") != text) std::abort();
    return 0;
  }
  auto before = store.entries();
  if (!store.write_bytes("fuzz", "new", value)) std::abort();
  auto after = store.entries();
  auto added = after.find("fuzz/new");
  if (added == after.end() || added->second.secret != tavrin_core::credentials::Bytes(value, value + 3))
    std::abort();
  after.erase(added);
  before.erase("fuzz/new");
  if (after != before) std::abort();
  auto again = store.load_bytes("fuzz", "entry");
  if (!again || *again != *loaded) std::abort();
  return 0;
}
