// Sync passes over loopback TLS: one device pushes N changed transcriptions,
// a second device of the same account pulls and merges them. Beside them, in
// the same run, the floor for the same records: sealing, signing, checking
// and opening each one, and the same bytes sent and received over loopback
// TLS in requests of the same sizes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>
#include <time.h>

#include <chrono>

#include "sync_core/record.h"
#include "sync_core/wire_base64.h"
#include "testing/sync_devices.h"

namespace {

using namespace tavrin_sync_core;
using tavrin_testing::SyncService;
using tavrin_testing::SyncTestDevice;
using Clock = std::chrono::steady_clock;

// These must match the sizes the sync engine uses, or the floor sends other requests than the
// passes it is compared with. 10,000 records make 50 push bodies and 20 pages.
constexpr size_t kPushBatch = 200;
constexpr size_t kPullPage = 500;

// `count` dictations of a typical length, some in sessions.
void insert_transcriptions(SyncTestDevice& device, int64_t count) {
  auto conn = sqlite::Connection::open(device.database_path());
  if (!conn) throw std::runtime_error(conn.error().display());
  // n counts from 0 to count - 1; its first row comes without a test, so count must be at least 1.
  // Each random part is 90 bytes written as 180 hex digits and cut to 160. Every tenth row gets a
  // session, numbered by i / 100 in whole numbers: rows 0, 10 and so on up to 90 share S-0, and
  // the rows between them have none.
  auto sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {} - 1) "
      "INSERT INTO transcriptions (id, message, messageRaw, createdAt, processing_time, mode_name, language, "
      "status, recording_duration, source_app_name, source_bundle_identifier, source_app_path, session_id) "
      "SELECT printf('T-%06d', i), printf('Processed dictation %d: ', i) || substr(hex(randomblob(90)), 1, "
      "160), "
      "printf('raw dictation %d ', i) || substr(hex(randomblob(90)), 1, 160), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', 1700000000 + i, 'unixepoch'), 0.8, 'Email', 'en', 'completed', "
      "4.5, 'Editor', 'org.example.editor', '/usr/bin/editor', "
      "CASE WHEN i % 10 = 0 THEN printf('S-%d', i / 100) END FROM n;"
      "COMMIT;",
      count);
  if (auto done = conn->execute_batch(sql); !done) throw std::runtime_error(done.error().display());
}

// CPU time of the calling thread, which runs the engine; the service and the
// transport run on threads of their own.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Called with the timer paused. The CPU counter is set before the checks, so a failed pass still
// records it. A pass must move exactly range(0) records: 9,999 of 10,000 marks the run as failed.
void report_pass(benchmark::State& state, const engine::Result<engine::SyncReport>& report, bool pushing,
                 double engine_cpu) {
  state.counters["engine_cpu_s"] = engine_cpu;
  if (!report) {
    state.SkipWithError(report.error().display().c_str());
    return;
  }
  uint32_t moved = pushing ? report->pushed : report->pulled;
  if (moved != static_cast<uint32_t>(state.range(0))) state.SkipWithError("not every record moved");
  state.counters[pushing ? "pushed" : "pulled"] = moved;
}

// Each iteration gets a new service and device, so that every pass finds all its rows still to
// push. The pauses keep the setup and the checks out of the wall time. The timer has to be running
// again when an iteration ends, because the loop stops it itself after the last one.
void BM_PushPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SyncService service;
    SyncTestDevice desk(service, "txn-bench", "dev-desk");
    desk.create_space();
    insert_transcriptions(desk, state.range(0));
    state.ResumeTiming();
    double cpu = thread_cpu_seconds();
    auto report = desk.engine().sync();
    cpu = thread_cpu_seconds() - cpu;
    state.PauseTiming();
    report_pass(state, report, true, cpu);
    state.ResumeTiming();
  }
}

void BM_PullPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SyncService service;
    SyncTestDevice desk(service, "txn-bench", "dev-desk");
    desk.create_space();
    insert_transcriptions(desk, state.range(0));
    // This push fills the service and must come before the laptop's pass, which has only these
    // records to pull.
    if (auto pushed = desk.engine().sync(); !pushed) state.SkipWithError(pushed.error().display().c_str());
    SyncTestDevice laptop(service, "txn-bench", "dev-laptop");
    // Joining needs the space that the desk created, and happens while the timer is paused, so it
    // is not part of the timed pass.
    laptop.join_space(desk.recovery_key());
    state.ResumeTiming();
    double cpu = thread_cpu_seconds();
    auto report = laptop.engine().sync();
    cpu = thread_cpu_seconds() - cpu;
    state.PauseTiming();
    report_pass(state, report, false, cpu);
    state.ResumeTiming();
  }
}

// The same records as plaintexts, the keys, and the request bodies of their
// push batches and pull pages.
struct FloorRecords {
  // Prepares everything ahead of the timed loop. keys and plaintexts run in parallel, index i
  // being the same record in both. The push and page bodies hold the same records in the same
  // order, split at different sizes.
  explicit FloorRecords(int64_t count) {
    if (sodium_init() < 0) std::abort();
    crypto::random_bytes(space_key);
    Key index_key;
    crypto::random_bytes(index_key);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    for (int64_t i = 0; i < count; ++i) {
      auto id = fmt::format("t-{:06}", i);
      // Follows the columns that insert_transcriptions fills, with 160 characters after each
      // message prefix, so that the plaintexts are of a like size.
      nlohmann::ordered_json fields{
          {"message", fmt::format("Processed dictation {}: {}", i, std::string(160, 'A'))},
          {"messageRaw", fmt::format("raw dictation {} {}", i, std::string(160, 'B'))},
          {"createdAt", "2023-11-14 22:13:20.000"},
          {"processing_time", 0.8},
          {"mode_name", "Email"},
          {"language", "en"},
          {"status", "completed"},
          {"recording_duration", 4.5},
          {"source_app_name", "Editor"},
          {"source_bundle_identifier", "org.example.editor"},
          {"source_app_path", "/usr/bin/editor"},
          {"session_id", i % 10 == 0 ? nlohmann::ordered_json(fmt::format("s-{}", i / 100)) : nullptr}};
      Record record{"transcriptions", id, Hlc{1700000000000 + static_cast<uint64_t>(i), 0, "device-1"},
                    std::move(fields), false};
      keys.push_back(crypto::record_key(index_key, "transcriptions", id));
      plaintexts.push_back(*record.plaintext());
    }
    // The bytes of the pass: base64 changes in JSON, in batches and pages.
    std::string change;
    // The last batch takes what is left: 450 records would give bodies of 200, 200 and 50.
    for (size_t start = 0; start < keys.size(); start += kPushBatch) {
      std::string body = R"({"changes":[)";
      for (size_t i = start; i < std::min(keys.size(), start + kPushBatch); ++i) {
        if (i != start) body += ',';
        body += change_text(i);
      }
      push_bodies.push_back(body + "]}");
    }
    for (size_t start = 0; start < keys.size(); start += kPullPage) {
      std::string body = R"({"changes":[)";
      for (size_t i = start; i < std::min(keys.size(), start + kPullPage); ++i) {
        if (i != start) body += ',';
        body += change_text(i);
      }
      // The closing members are the same on every page, since BM_Floor goes by the number of
      // bodies and never parses one.
      page_bodies.push_back(body + R"(],"head_seq":1,"has_more":true})");
    }
  }

  // Seals on each call, so the constructor seals every record twice, once for its batch and once
  // for its page. These changes are sent but never opened, so the signature field needs only the
  // right length: 86 characters and "==" make the 88 that base64 gives for 64 bytes. The doubled
  // braces are fmt's way to write a single one.
  std::string change_text(size_t i) const {
    Nonce nonce{};
    auto sealed = *record::seal(space_key, space_id, keys[i], 0, plaintexts[i], nonce);
    return fmt::format(R"({{"seq":{},"record_key":"{}","epoch":0,"ciphertext":"{}","signature":"{}",)"
                       R"("base_seq":0,"author_sync_device_id":"device-1"}})",
                       i + 1, keys[i], api::b64_encode(sealed), std::string(86, 'A') + "==");
  }

  Key space_key;
  std::string space_id = "5b1f0d7e-space";
  std::array<uint8_t, 32> public_key;
  std::array<uint8_t, 64> secret_key;
  std::vector<std::string> keys;
  std::vector<std::string> plaintexts;
  std::vector<std::string> push_bodies;
  std::vector<std::string> page_bodies;
};

// Seal, sign, check and open every record; then post the push batches and
// get the pull pages over loopback TLS.
void BM_Floor(benchmark::State& state) {
  // Declared before the server, whose handler holds a reference to it, so that it outlives the
  // server when the function ends.
  FloorRecords records(state.range(0));
  tavrin_testing::HttpsServer server;
  server.set_handler([&](const tavrin_testing::RecordedRequest& request) {
    size_t page = 0;
    // For /changes?page=12 the number is read from just after the five characters of "page=",
    // giving 12. The POSTs have no page, and their reply does not use it.
    if (auto at = request.target.find("page="); at != std::string::npos)
      page = std::stoul(request.target.substr(at + 5));
    return tavrin_testing::ScriptedReply::json(
        200, request.method == "GET" ? records.page_bodies.at(page) : std::string(R"({"results":[]})"));
  });
  tavrin_testing::SyncTestTransport transport(server.base_url());
  for (auto _ : state) {
    auto started = Clock::now();
    for (size_t i = 0; i < records.keys.size(); ++i) {
      Nonce nonce;
      crypto::random_bytes(nonce);
      auto sealed = *record::seal(records.space_key, records.space_id, records.keys[i], 0,
                                  records.plaintexts[i], nonce);
      auto message = crypto::record_signature_message(records.keys[i], 0, 0, sealed);
      Signature signature;
      crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           records.secret_key.data());
      if (!crypto::signature_matches(ByteView(records.public_key.data(), records.public_key.size()), message,
                                     ByteView(signature.data(), signature.size()))) {
        state.SkipWithError("a signature did not check");
      }
      auto opened = record::open(records.space_key, records.space_id, records.keys[i], 0, sealed);
      benchmark::DoNotOptimize(opened);
    }
    state.counters["crypto_s"] = seconds_since(started);
    // The clock starts again here, so that crypto_s and transfer_s stay separate and can be added
    // up.
    started = Clock::now();
    transport.open_session();  // one kept connection, as a pass has
    for (const auto& body : records.push_bodies) {
      auto sent = transport.send({"POST", "/changes", {{"Content-Type", "application/json"}}, body});
      if (!sent || sent->status != 200) state.SkipWithError("a batch was not sent");
    }
    for (size_t page = 0; page < records.page_bodies.size(); ++page) {
      auto got = transport.send({"GET", fmt::format("/changes?page={}", page), {}, std::nullopt});
      // Comparing the lengths shows that the whole page came, without adding the cost of parsing
      // to the floor.
      if (!got || got->body.size() != records.page_bodies[page].size())
        state.SkipWithError("a page did not arrive");
    }
    transport.close_session();
    state.counters["transfer_s"] = seconds_since(started);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Side by side: the floor, then the push and the pull of the same count. The
// CPU column is the whole process's: the service and the transport run on
// threads of their own.
BENCHMARK(BM_Floor)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// One iteration, because each needs a new service and a freshly filled database, and the counters
// would keep only the last iteration's values.
BENCHMARK(BM_PushPass)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// The untimed setup includes a whole push of the same count, so a run takes longer than the time
// it reports.
BENCHMARK(BM_PullPass)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
