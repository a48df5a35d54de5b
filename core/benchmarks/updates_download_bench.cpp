// A 100 MiB package streamed from a loopback HTTPS server in another
// process: the time of the download and the growth of this process's peak
// resident memory while it runs (the package must never be held whole).

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/runtime/runtime.h"
#include "core/updates/updater.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace {

using namespace std::chrono_literals;
constexpr size_t package_size = 100ull * 1024 * 1024;

// A fixed pattern rather than one repeated byte: index 1 gives 131 >> 7 = 1 and index 100 gives
// 13100 >> 7 = 102, cut to eight bits for larger indexes.
std::string package_body() {
  std::string body(package_size, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 7);
  return body;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall, so the difference of
// two readings is the growth of the peak, not the memory in use.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The server runs in a child process so that its copy of the body does not
// count in this process's memory.
struct ServerProcess {
  ServerProcess(const tavrin_testing::TestCa& ca, std::string digest_out_path) {
    int to_parent[2];
    if (pipe(to_parent) != 0) throw std::runtime_error("pipe");
    // The child stays inside this branch: it leaves through _exit, which skips the exit handlers
    // and stream buffers inherited from the parent.
    pid = fork();
    if (pid == 0) {
      close(to_parent[0]);
      auto body = package_body();
      {
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
        FILE* out = fopen(digest_out_path.c_str(), "w");
        for (auto byte : digest) fprintf(out, "%02x", byte);
        fclose(out);
      }
      tavrin_testing::HttpsServer server({}, ca);
      server.on("/package", tavrin_testing::ScriptedReply::json(200, std::move(body)));
      uint16_t port = server.port();
      // The port is sent last, after the digest file is closed and the server exists. The parent's
      // read therefore also tells it that the digest can be read.
      if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(1);
      pause();
      _exit(0);
    }
    // With the parent's own write end closed, a child that dies early makes the read return 0
    // instead of blocking forever.
    close(to_parent[1]);
    if (read(to_parent[0], &port, sizeof port) != sizeof port)
      throw std::runtime_error("server did not start");
    close(to_parent[0]);
  }
  ~ServerProcess() {
    // SIGTERM ends the child's pause, and waitpid reaps it so that no zombie remains.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  uint16_t port = 0;
};

void BM_Download100MiB(benchmark::State& state) {
  const auto& ca = tavrin_testing::TestCa::shared();
  tavrin_testing::TempDir dir;
  ServerProcess server(ca, (dir / "digest").string());
  std::string digest;
  {
    FILE* in = fopen((dir / "digest").c_str(), "r");
    // A SHA-256 digest is 32 bytes, so 64 hex digits; the 65th element stays zero and ends the
    // string.
    char text[65] = {};
    if (!in || fread(text, 1, 64, in) != 64) {
      state.SkipWithError("no digest");
      return;
    }
    fclose(in);
    digest = text;
  }
  auto runtime = std::move(*tavrin_core::runtime::Runtime::create({.workers = 2, .blocking_threads = 2}));
  tavrin_core::updates::UpdaterOptions options;
  options.tls = ca.client_context();
  tavrin_core::updates::Updater updater(std::move(options));
  tavrin_core::updates::Package package{"https://127.0.0.1:" + std::to_string(server.port) + "/package",
                                        digest};
  // Read after the server and the updater are set up, so their memory is not counted as growth.
  long before = peak_rss_kib();
  for (auto _ : state) {
    auto target = dir / "Updates" / "Tavrin-1.0.71.AppImage";
    // Each iteration starts without the previous package, so every pass downloads it anew.
    std::filesystem::remove_all(dir / "Updates");
    auto done = runtime->block_on(updater.download(*runtime, package, target));
    // Two layers can fail: the outer result of block_on and the download's own result inside it.
    if (!done || !*done) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package_size));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_Download100MiB)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
