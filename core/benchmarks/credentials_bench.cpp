// The credential file's cost per operation with the store's usual handful of
// entries: every read re-parses the file, every changed write rewrites and
// flushes it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/credentials.h"
#include "core/credentials/file.h"

namespace {

namespace fs = std::filesystem;
using tavrin_core::credentials::file::FileCredentialStore;

// A temporary folder that lives as long as the object and is deleted with its contents, so that
// each benchmark run starts from a new credential file.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    // mkdtemp() replaces the X's in the buffer it is given, so it needs a writable string; path_
    // then copies the resulting name.
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The five entries the system keeps.
void fill(FileCredentialStore& store) {
  namespace c = tavrin_core::credentials;
  store.write(c::device_service, c::device_id_account, "6F9619FF-8B86-4D11-B42D-00C04FC964FF");
  store.write(c::activation_service, c::private_key_account, std::string(32, 'k'));
  store.write(c::activation_service, c::public_key_account, std::string(44, 'p'));
  store.write(c::sync_service, c::space_key_account, std::string(32, 's'));
  store.write(c::sync_service, c::device_encryption_key_account, std::string(32, 'd'));
}

void BM_Read(benchmark::State& state) {
  Folder folder;
  // Declared after the folder, so the store is destroyed before the folder is removed.
  FileCredentialStore store(folder.path() / "credentials.json");
  fill(store);
  // Only this loop is timed; making the folder and filling the store come before it.
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.read_bytes("app.tavrin.Tavrin.sync", "space_key"));
  }
}
BENCHMARK(BM_Read);

void BM_WriteUnchanged(benchmark::State& state) {
  Folder folder;
  FileCredentialStore store(folder.path() / "credentials.json");
  fill(store);
  for (auto _ : state) {
    // The same value that fill() stored for the device id, so the write has nothing to change.
    benchmark::DoNotOptimize(
        store.write("app.tavrin.Tavrin.device", "device_id", "6F9619FF-8B86-4D11-B42D-00C04FC964FF"));
  }
}
BENCHMARK(BM_WriteUnchanged);

void BM_WriteChanged(benchmark::State& state) {
  Folder folder;
  FileCredentialStore store(folder.path() / "credentials.json");
  fill(store);
  int i = 0;
  for (auto _ : state) {
    // The counter makes each value differ from the one before; a repeated value would measure the
    // unchanged case instead.
    benchmark::DoNotOptimize(store.write("app.tavrin.Tavrin.license", "transaction_id", std::to_string(i++)));
  }
}
BENCHMARK(BM_WriteChanged);

}  // namespace

BENCHMARK_MAIN();
