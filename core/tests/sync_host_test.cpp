/*
 * Tests the pieces a core lends to the sync engine: a keystore over its credential store, a signer
 * that uses its identity, and a transport that sends through its HTTP client. Each test builds a
 * real core in a temporary home and then calls one of these pieces directly, without an engine.
 * The transport tests talk to a local server that records what it received, so a refusal can be
 * told from a request that was sent.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/api/client.h"
#include "core/app/core.h"
#include "core/app/open.h"
#include "core/credentials.h"
#include "core/credentials/identity.h"
#include "core/sync/host.h"
#include "testing/core_home.h"
#include "testing/https_server.h"
#include "testing/secret_service.h"
#include "testing/test_ca.h"

namespace tavrin_core::sync::host {
namespace {

namespace fs = std::filesystem;
using tavrin_sync_core::SyncSecret;
using tavrin_testing::CoreHome;
using tavrin_testing::HttpsServer;
using tavrin_testing::ScriptedReply;

// Without an address the core points at a loopback port where no server of these tests listens, so
// keystore and signer tests can't reach a service by accident. The client context comes from the
// shared test CA, which lets it accept the test server's certificate. A core that doesn't open
// throws, which gtest reports as a failure of the test.
std::shared_ptr<app::Core> open_core(CoreHome& home, const std::string& base_url = "https://127.0.0.1:9") {
  auto parts = home.parts();
  parts.api = [base_url] {
    return api::ApiClient(base_url, std::string(api::builtin_realtime_url),
                          net::HttpClient(tavrin_testing::TestCa::shared().client_context()));
  };
  auto opened = app::Core::open(std::move(parts));
  if (!opened) throw std::runtime_error(opened.error().message());
  return opened->core;
}

TEST(CoreKeystore, KeepsTheSyncKeysInTheCredentialStore) {
  CoreHome home;
  auto core = open_core(home);
  CoreKeystore keystore(core);
  // Never stored: absent, not an error.
  auto none = keystore.load_secret(SyncSecret::SpaceKey);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  // Different fill bytes for the two keys, so that mixing up their slots would be noticed.
  const tavrin_sync_core::Bytes space(32, 7), device(32, 9);
  ASSERT_TRUE(keystore.store_secret(SyncSecret::SpaceKey, space));
  ASSERT_TRUE(keystore.store_secret(SyncSecret::DeviceEncryptionKey, device));
  // The outer * unwraps the result of the read, the inner one the optional key.
  EXPECT_EQ(**keystore.load_secret(SyncSecret::SpaceKey), space);
  EXPECT_EQ(**keystore.load_secret(SyncSecret::DeviceEncryptionKey), device);
  // Reads past the keystore with the literal names: keys already stored on a device are found
  // under these, so changing them would lose those keys.
  auto stored = core->credentials()->load_bytes("app.tavrin.Tavrin.sync", "space_key");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(tavrin_sync_core::Bytes((*stored)->begin(), (*stored)->end()), space);

  // The device key signs; the signature checks with its public key.
  auto public_key = keystore.signing_public_key();
  ASSERT_TRUE(public_key);
  EXPECT_EQ(*public_key, core->identity().device()->signing_key.public_key());
  const std::string message = "record";
  auto signature = keystore.sign(
      tavrin_sync_core::ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  ASSERT_TRUE(signature);
  // libsodium returns 0 for a valid signature and -1 otherwise.
  EXPECT_EQ(
      crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), public_key->data()),
      0);

  // Leaving a space takes both keys away.
  EXPECT_TRUE(delete_sync_keys(*core));
  EXPECT_EQ(*keystore.load_secret(SyncSecret::SpaceKey), std::nullopt);
  EXPECT_EQ(*keystore.load_secret(SyncSecret::DeviceEncryptionKey), std::nullopt);
}

TEST(CoreKeystore, AFailedSaveNamesTheSystemKeyring) {
  CoreHome home;
  auto core = open_core(home);
  // credentials.json cannot be written: its temporary file's place is taken
  // by a folder with content.
  fs::create_directories(home.data_folder() / "credentials.json.tmp" / "blocked");
  CoreKeystore keystore(core);
  auto stored = keystore.store_secret(SyncSecret::SpaceKey, tavrin_sync_core::Bytes(32, 1));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Couldn't save a Tavrin Sync key to the system keyring.");
}

TEST(CoreKeystore, AKeyInALockedKeyringIsAReadError) {
  // Needs a secret service to run against; where none can be started the test is skipped with the
  // reason.
  if (auto reason = tavrin_testing::SecretServiceSession::unavailable()) GTEST_SKIP() << *reason;
  CoreHome home;
  // Started before the core is opened, so that the core finds this keyring.
  auto session = tavrin_testing::SecretServiceSession::start(true);
  ASSERT_TRUE(session) << session.error();
  auto core = open_core(home);
  CoreKeystore keystore(core);
  ASSERT_TRUE(keystore.store_secret(SyncSecret::SpaceKey, tavrin_sync_core::Bytes(32, 3)));
  // Shows that the key really went to the keyring. Had it been stored elsewhere, locking the
  // keyring would test nothing.
  auto in_keyring = (*session)->lookup("app.tavrin.Tavrin.sync", "space_key");
  ASSERT_TRUE(in_keyring && *in_keyring);
  ASSERT_TRUE((*session)->lock());
  auto loaded = keystore.load_secret(SyncSecret::SpaceKey);
  // Locked must not look like never stored: an absent key is a success with no value, and taking
  // this for one would make an enrolled device seem to have no key.
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Couldn't read a Tavrin Sync key from the system keyring (" +
                                        std::string(credentials::keyring_unavailable_message) + ").");
}

TEST(CoreSigner, SignsEachRequestWithTheAccountIdentityAndAFreshNonce) {
  CoreHome home;
  auto core = open_core(home);
  CoreSigner signer(core);
  // With no transaction id stored there is no account to sign for, so signing fails instead of
  // producing a partial proof.
  auto missing = signer.sign_request("GET", "/api/v1/sync/space", "hash");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, credentials::no_transaction_id_message);

  ASSERT_TRUE(
      core->credentials()->write(credentials::license_service, credentials::transaction_id_account, "T-1"));
  // The same arguments twice, so that a difference between the results can come only from what the
  // signer adds itself.
  auto first = signer.sign_request("get ", "/api/v1/sync/space", "hash");
  auto second = signer.sign_request("get ", "/api/v1/sync/space", "hash");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->transaction_id, "T-1");
  EXPECT_EQ(first->device_id, core->identity().device()->device_id);
  ASSERT_EQ(first->headers.size(), 3u);
  EXPECT_EQ(first->headers[0].name, "X-Device-Timestamp");
  EXPECT_EQ(first->headers[1].name, "X-Device-Nonce");
  EXPECT_EQ(first->headers[2].name, "X-Device-Signature");
  EXPECT_EQ(first->headers[1].value.size(), 32u);
  // A signature is 64 bytes; in base64 that is 22 groups of 4 characters, 88 with padding.
  EXPECT_EQ(first->headers[2].value.size(), 88u);
  EXPECT_NE(first->headers[1].value, second->headers[1].value);
  EXPECT_NE(first->headers[2].value, second->headers[2].value);
  // The signature is over the message the proof describes.
  auto key = core->identity().device()->signing_key;
  // Rebuilt from the values in the headers, as a receiver has to do it: the timestamp is parsed
  // back from its text and the nonce is taken as sent.
  std::string message = proof::request_message("get ", "/api/v1/sync/space", "T-1", first->device_id, "hash",
                                               std::stoll(first->headers[0].value), first->headers[1].value);
  // Plain equality works because Ed25519 signatures are deterministic: the same key and message
  // give the same bytes.
  EXPECT_EQ(proof::sign(key, message), first->headers[2].value);
}

TEST(ApiTransport, SendsOneExchangeAndHandsBackAnyStatus) {
  HttpsServer server;
  server.on("/api/v1/sync/space?after=1", ScriptedReply::json(404, R"({"error":"no space"})"));
  CoreHome home;
  auto core = open_core(home, server.base_url());
  auto transport = api_transport(core);
  sync_api::HttpRequest request{
      "GET", "/api/v1/sync/space?after=1", {{"X-One", "1"}, {"Accept", "application/json"}}, {}};
  auto reply = transport->send(request);
  // A 404 is still an answer. The transport hands it on with its body and leaves its meaning to
  // the caller; errors are for exchanges that did not take place.
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, R"({"error":"no space"})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/sync/space?after=1");
  EXPECT_EQ(seen[0].header("X-One"), "1");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");

  // No method, no answer: both are host errors.
  EXPECT_FALSE(transport->send({"GE T", "/api/v1/sync/space", {}, {}}));
  CoreHome closed_home;
  // The core made here is a temporary that lives to the end of the statement, which is long enough
  // for send to finish.
  auto unreachable = api_transport(open_core(closed_home))->send(request);
  EXPECT_FALSE(unreachable);
}

// Sync requests carry the device's signed proofs: plain HTTP only to this
// computer, as for the other service requests.
TEST(ApiTransport, PlainHttpIsRefusedUnlessTheServiceIsThisComputer) {
  // Speaks plain HTTP, so the two local addresses can really be answered.
  HttpsServer plain({.tls = false}, tavrin_testing::TestCa::shared());
  plain.on("/api/v1/sync/space", ScriptedReply::json(200, "{}"));
  const auto port = std::to_string(plain.port());
  struct Case {
    std::string base;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:" + port, true},
                                         {"http://localhost:" + port, true},
                                         {"http://example.com", false},
                                         {"http://10.0.0.1:" + port, false}}) {
    CoreHome home;
    // The transport sends on the core's runtime: the core outlives it.
    auto core = open_core(home, c.base);
    auto transport = api_transport(core);
    // One server serves the whole loop and keeps its requests, so each case compares with the
    // count before it.
    const auto before = plain.requests().size();
    auto reply = transport->send({"GET", "/api/v1/sync/space", {}, {}});
    if (c.sent) {
      ASSERT_TRUE(reply) << c.base << ": " << reply.error().message;
      EXPECT_EQ(reply->status, 200) << c.base;
      EXPECT_EQ(plain.requests().size(), before + 1) << c.base;
    } else {
      ASSERT_FALSE(reply) << c.base;
      EXPECT_EQ(reply.error().message,
                "refusing to send to " + c.base +
                    ": the service address must use https:// unless it is this computer");
      EXPECT_EQ(plain.requests().size(), before) << c.base;
    }
  }
}

}  // namespace
}  // namespace tavrin_core::sync::host
