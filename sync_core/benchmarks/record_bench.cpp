// One record of 1 KiB and of 64 KiB of field text: sealing (canonical
// plaintext, padding, encryption), signing (signature message and Ed25519)
// and opening (signature check, decryption, unpadding, parsing).

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "sync_core/record.h"

namespace {

using namespace tavrin_sync_core;

// The keys, ids and record that the three benchmarks work on. seal, sign and BM_OpenRecord must
// use the same record key and epoch, or the signature and the decryption no longer match.
struct Fixture {
  explicit Fixture(size_t size) {
    // sodium_init returns 1 when an earlier fixture has already initialised the library, so only a
    // negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto::random_bytes(space_key);
    Key index_key;
    crypto::random_bytes(index_key);
    record_key = crypto::record_key(index_key, "transcriptions", "3f0c9a51-7e0e-4f0a-9d43-1b5c0f6f2a10");
    crypto_sign_keypair(public_key.data(), secret_key.data());
    record =
        Record{"transcriptions", "3f0c9a51-7e0e-4f0a-9d43-1b5c0f6f2a10", Hlc{1765900000000, 3, "device-1"},
               nlohmann::ordered_json{{"text", std::string(size, 'a')}, {"duration", 12.5}}, false};
  }

  // Builds the plaintext anew on each call, so that BM_SealRecord times that step too, and draws a
  // fresh nonce for each sealing.
  Bytes seal() const {
    Nonce nonce;
    crypto::random_bytes(nonce);
    return *record::seal(space_key, space_id, record_key, epoch, *record.plaintext(), nonce);
  }

  Signature sign(const Bytes& sealed) const {
    // The 41 appears again in BM_OpenRecord, which rebuilds this message to check the signature;
    // change both together.
    auto message = crypto::record_signature_message(record_key, epoch, 41, sealed);
    Signature signature;
    // The length output is left null because a detached Ed25519 signature is always 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key.data());
    return signature;
  }

  Key space_key;
  std::string space_id = "5b1f0d7e-space";
  std::string record_key;
  uint32_t epoch = 0;
  std::array<uint8_t, 32> public_key;
  std::array<uint8_t, 64> secret_key;
  Record record;
};

void BM_SealRecord(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.seal());
  // Counts the field text alone, 1024 bytes per iteration for the small record, although the other
  // fields and the padding make the sealed data longer.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SignRecord(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  auto sealed = f.seal();
  for (auto _ : state) benchmark::DoNotOptimize(f.sign(sealed));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenRecord(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  // Sealed and signed once, outside the loop, so the iterations time only the way back.
  auto sealed = f.seal();
  auto signature = f.sign(sealed);
  for (auto _ : state) {
    auto message = crypto::record_signature_message(f.record_key, f.epoch, 41, sealed);
    if (!crypto::signature_matches(f.public_key, message, signature)) state.SkipWithError("signature");
    auto plaintext = record::open(f.space_key, f.space_id, f.record_key, f.epoch, sealed);
    auto payload = Payload::parse(*plaintext);
    if (!payload || !payload->record()) state.SkipWithError("payload");
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SealRecord)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_SignRecord)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_OpenRecord)->Arg(1024)->Arg(64 * 1024);

}  // namespace
