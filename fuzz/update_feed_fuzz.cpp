// The update feed as fetched: any bytes as the envelope, and any bytes as
// the manifest it carries. A manifest signed by the key verifies to what the
// manifest reader gives; one flipped bit of the signature or the text never
// verifies; the version order never holds both ways.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/updates/feed.h"
#include "sync_core/crypto.h"

namespace {

using namespace tavrin_core::updates;

struct Keys {
  VerifyingKey verifying{};
  unsigned char secret[crypto_sign_SECRETKEYBYTES]{};
  Keys() {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(verifying.data(), secret, seed);
  }
};

const Keys& keys() {
  static const Keys made;
  return made;
}

std::string signature_of(std::string_view text) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       keys().secret);
  return tavrin_sync_core::crypto::base64_encode({signature, sizeof signature});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto envelope = SignedManifest::parse(text)) {
    // A stranger's signature never verifies under the key.
    if (envelope->verified(keys().verifying) && envelope->signature != signature_of(envelope->manifest))
      std::abort();
  }

  const SignedManifest signed_feed{std::string(text), signature_of(text)};
  auto verified = signed_feed.verified(keys().verifying);
  auto read = read_manifest(text);
  if (verified.has_value() != read.has_value()) std::abort();
  if (verified && !(*verified == *read)) std::abort();

  if (size > 0) {
    SignedManifest tampered = signed_feed;
    tampered.manifest[size / 2] ^= static_cast<char>(1 << (data[0] % 8));
    if (tampered.verified(keys().verifying)) std::abort();
  }

  if (read) {
    constexpr std::string_view running = "1.0.70";
    auto newer = is_newer(read->version, running);
    auto older = is_newer(running, read->version);
    if (newer && older && *newer && *older) std::abort();
  }
  return 0;
}
