/*
 * Exercises the sync client against a test service over its transport, checking both what is sent
 * and how replies are read. A Device bundles a signer, a recording transport and the client, and
 * registers its public key with the service on construction. The fixture supplies one service and
 * one device, and after each of its tests expects that the service recorded no rejected request.
 * Replies the service would not give by itself are scripted with fail_next just before the call
 * that should receive them.
 */
#include "sync_core/api.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "sync_core/wire_base64.h"
#include "testing/sync_host.h"
#include "testing/sync_service.h"

namespace tavrin_sync_core::api {
namespace {

using json = nlohmann::ordered_json;
using tavrin_testing::ScriptedReply;
using tavrin_testing::SyncService;
using tavrin_testing::SyncTestSigner;
using tavrin_testing::SyncTestTransport;
using namespace std::chrono_literals;

// Keeps what the client handed to the transport, then sends it on.
class Recording : public HttpTransport {
 public:
  explicit Recording(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}
  std::expected<HttpResponse, HostError> send(const HttpRequest& request) override {
    // Recorded before it is passed on, so a request whose sending fails or times out can still be
    // inspected.
    sent.push_back(request);
    return inner_->send(request);
  }
  std::vector<HttpRequest> sent;

 private:
  std::shared_ptr<HttpTransport> inner_;
};

std::string b64_of(size_t size, unsigned char fill) { return b64_encode(Bytes(size, fill)); }

// One account device talking to the service.
struct Device {
  // The members are built in declaration order: the client takes the transport and the signer, so
  // it has to come last. Registering the key in the body is what lets the service verify this
  // device; an unregistered one is answered with 401.
  Device(SyncService& service, std::string transaction_id, std::string device_id,
         tavrin_core::net::HttpLimits limits = {5s, 10s})
      : signer(std::make_shared<SyncTestSigner>(std::move(transaction_id), std::move(device_id))),
        transport(
            std::make_shared<Recording>(std::make_shared<SyncTestTransport>(service.base_url(), limits))),
        api(transport, signer) {
    service.register_device(signer->transaction_id(), signer->device_id(), signer->public_key());
  }
  // Needs at least one request already sent, since it takes the back of the list.
  const HttpRequest& last() const { return transport->sent.back(); }

  std::shared_ptr<SyncTestSigner> signer;
  std::shared_ptr<Recording> transport;
  Api api;
};

// A complete set of members for creating a space. Nearly every binary member has its own fill
// byte, so a later check such as Bytes(64, 4) also shows that the right member came back.
json create_members(const std::string& name) {
  return json{{"recovery_box_public_key", b64_of(32, 1)},
              {"recovery_signing_public_key", b64_of(32, 2)},
              {"recovery_envelope", b64_of(80, 3)},
              {"recovery_envelope_signature", b64_of(64, 4)},
              {"device_name", name},
              {"encryption_public_key", b64_of(32, 5)},
              {"device_envelope", b64_of(80, 6)}};
}

// The fill byte marks a version: changes pushed with 7, 8 and 9 can be told apart by their
// ciphertext when the service returns one.
PushChange change(std::string key, uint64_t base_seq, unsigned char fill = 7) {
  return PushChange{std::move(key), base_seq, 0, Bytes(552, fill), Bytes(64, fill)};
}

class ApiTest : public ::testing::Test {
 protected:
  // The failure message is evaluated only when the expectation fails, so front() is not called on
  // an empty list. A test that provokes rejections cannot use this fixture and creates its own
  // service.
  void TearDown() override { EXPECT_TRUE(service.rejections().empty()) << service.rejections().front(); }

  // Declared before the device, whose initializer registers with it and reads its base URL.
  SyncService service;
  // Identity texts that need encoding in a query.
  Device desk{service, "tx 1/é", "dev+A"};
};

TEST_F(ApiTest, GetRequestsCarryTheIdentityInTheQueryAndHashOnlyTheirOwnMembers) {
  auto none = desk.api.space();
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none) << "a 404 with the service's own text means the account has no space";
  const HttpRequest& sent = desk.last();
  EXPECT_EQ(sent.method, "GET");
  // The space becomes %20, the slash %2F, the two UTF-8 bytes of é become %C3%A9, and the plus
  // sign becomes %2B, as a bare plus may be read as a space in a query.
  EXPECT_EQ(sent.path, "/api/v1/sync/space?transaction_id=tx%201%2F%C3%A9&device_id=dev%2BA");
  EXPECT_FALSE(sent.body);
  std::vector<std::string> names;
  for (const auto& header : sent.headers) names.push_back(header.name);
  // The order is part of the check: the three signature headers, then Accept. A request without a
  // body has no Content-Type.
  EXPECT_EQ(names, (std::vector<std::string>{"X-Device-Timestamp", "X-Device-Nonce", "X-Device-Signature",
                                             "Accept"}));
  EXPECT_EQ(sent.headers.back().value, "application/json");

  // The service's check of the recorded request proves what was hashed: {}.
  auto recorded = service.requests().back();
  auto verified = tavrin_testing::verify_sync_request(recorded, desk.signer->public_key());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->payload, nlohmann::ordered_json::object());
  EXPECT_EQ(verified->transaction_id, "tx 1/é");

  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  ASSERT_TRUE(desk.api.changes(42));
  EXPECT_EQ(desk.last().path,
            "/api/v1/sync/changes?after=42&limit=500&transaction_id=tx%201%2F%C3%A9&device_id=dev%2BA");
  verified = tavrin_testing::verify_sync_request(service.requests().back(), desk.signer->public_key());
  ASSERT_TRUE(verified) << verified.error();
  // Query members are signed as strings, so the cursor 42 appears as "42" in the signed payload.
  // The identity stands in the query but is not part of that payload.
  EXPECT_EQ(verified->payload, json::parse(R"({"after":"42","limit":"500"})"));

  ASSERT_TRUE(desk.api.delete_space("Studio's laptop"));
  EXPECT_EQ(desk.last().method, "DELETE");
  // The endpoint's own member comes before the identity, and the apostrophe is encoded too.
  EXPECT_TRUE(
      desk.last().path.starts_with("/api/v1/sync/space?device_name=Studio%27s%20laptop&transaction_id="))
      << desk.last().path;
  EXPECT_FALSE(service.space_id("tx 1/é"));
}

TEST_F(ApiTest, PostBodiesPutTheIdentityAfterTheEndpointsMembers) {
  auto space = desk.api.create_space(create_members("Desk"));
  ASSERT_TRUE(space) << space.error().display();
  // Same account as the desk but another device id, so both devices reach the same space and its
  // pairings.
  Device phone{service, "tx 1/é", "dev-B"};
  auto pairing = phone.api.request_pairing(
      json{{"device_name", "Zoë's phone/2 😀"}, {"encryption_public_key", b64_of(32, 9)}});
  ASSERT_TRUE(pairing) << pairing.error().display();
  auto closed = desk.api.close(pairing->pairing_id, ClosedReason::Declined);
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(closed->status, PairingStatus::Closed);
  EXPECT_EQ(closed->closed_reason, ClosedReason::Declined);

  const HttpRequest& sent = desk.last();
  EXPECT_EQ(sent.path, "/api/v1/sync/pairings/" + pairing->pairing_id + "/close");
  // Compared as exact text, which fixes the member order and shows that é is written as UTF-8 and
  // not as an escape.
  EXPECT_EQ(sent.body, R"({"reason":"declined","transaction_id":"tx 1/é","device_id":"dev+A"})");
  // With a body, Content-Type is added after Accept, so it is the last header.
  EXPECT_EQ(sent.headers.back(), (HttpHeader{"Content-Type", "application/json"}));
  EXPECT_EQ(sent.headers[sent.headers.size() - 2], (HttpHeader{"Accept", "application/json"}));
  auto verified = tavrin_testing::verify_sync_request(service.requests().back(), desk.signer->public_key());
  ASSERT_TRUE(verified) << verified.error();
  // The signature covers the endpoint's members alone; the identity added to the body is checked
  // apart from them.
  EXPECT_EQ(verified->payload, json::parse(R"({"reason":"declined"})"));

  // A request map that is not an object sends only the identity.
  auto refused = desk.api.create_space(json::array({1, 2}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(desk.last().body, R"({"transaction_id":"tx 1/é","device_id":"dev+A"})");
}

// POST bodies are written as the JSON library writes them compactly, runs
// that need no escape copied whole.
TEST(CompactJson, WritesWhatTheLibraryWrites) {
  // Covers the places where a hand-written writer could differ: control characters, quotes and
  // backslashes, an empty key, broken UTF-8, an embedded zero byte, a very long run without
  // escapes, negative zero and the largest unsigned 64-bit number. The literal after \xc3 is split
  // so that the letter b is not taken as another hex digit, and the string with a zero byte needs
  // its length given.
  const json values[] = {
      json::parse(R"({"b":"x/y+z==","a":[1,-2,0.5,1e300,true,false,null],"c":{}})"),
      json{{"quote\"back\\slash", "tab\tline\nfeed\u0001\u001f\u007f"}},
      json{{"non-ascii", "é 😀 /"}, {"", ""}, {"empty", json::array()}},
      json{{"broken utf-8", std::string("a\xff\xc3"
                                        "b")},
           {"nul", std::string("a\0b", 3)}},
      json(std::string(100000, 'A') + "\"" + std::string(3, '/')),
      json(-0.0),
      json(18446744073709551615u),
  };
  for (const auto& value : values) {
    // The label is dumped with non-ASCII characters escaped, so cutting it at 80 bytes cannot
    // split a character.
    SCOPED_TRACE(value.dump(-1, ' ', true, json::error_handler_t::replace).substr(0, 80));
    // The replace handler puts U+FFFD in place of invalid bytes; the library's default would throw
    // on the broken UTF-8 value.
    EXPECT_EQ(compact_json(value), value.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST_F(ApiTest, TheChangeLogAcceptsCurrentBasesAndAnswersStaleOnesWithTheCurrentVersion) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  // A base of 0 stands for a key that has no version yet, so both changes are accepted and take
  // sequences 1 and 2.
  auto first = desk.api.push({change("k1", 0), change("k2", 0)});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->head_seq, 2u);
  ASSERT_EQ(first->results.size(), 2u);
  EXPECT_EQ(first->results[0], (PushResult{PushResult::Kind::Accepted, "k1", 1, std::nullopt}));
  EXPECT_EQ(first->results[1].seq, 2u);
  EXPECT_TRUE(desk.last().body->starts_with(
      R"({"changes":[{"record_key":"k1","base_seq":0,"epoch":0,"ciphertext":")"));

  // One batch with three outcomes. k1 names its current sequence 1 and is accepted as 3; k2 names
  // 0 although it stands at 2, and conflicts; k3 names 5 but was never stored, so it conflicts
  // with no current version to return. The conflicts do not undo the accepted change.
  auto second = desk.api.push({change("k1", 1, 8), change("k2", 0, 9), change("k3", 5)});
  ASSERT_TRUE(second) << second.error().display();
  ASSERT_EQ(second->results.size(), 3u);
  EXPECT_EQ(second->results[0].kind, PushResult::Kind::Accepted);
  EXPECT_EQ(second->results[0].seq, 3u);
  EXPECT_EQ(second->results[1].kind, PushResult::Kind::Conflict);
  ASSERT_TRUE(second->results[1].current);
  EXPECT_EQ(second->results[1].current->seq, 2u);
  // Fill 7 is the version stored by the first push; the refused one carried 9.
  EXPECT_EQ(second->results[1].current->ciphertext, Bytes(552, 7));
  EXPECT_EQ(second->results[2].kind, PushResult::Kind::Conflict);
  EXPECT_FALSE(second->results[2].current);

  // Reading after sequence 1 gives k2 at 2 and then the new k1 at 3, which is also the head, so
  // nothing more is left.
  auto page = desk.api.changes(1);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->head_seq, 3u);
  EXPECT_FALSE(page->has_more);
  ASSERT_EQ(page->changes.size(), 2u);
  EXPECT_EQ(page->changes[0].seq, 2u);
  EXPECT_EQ(page->changes[1].record_key, "k1");
  EXPECT_EQ(page->changes[1].base_seq, 1u);
  auto space = desk.api.space();
  ASSERT_TRUE(space && *space);
  EXPECT_EQ(page->changes[1].author_sync_device_id, *(*space)->me.sync_device_id);
  EXPECT_TRUE((*space)->devices[0].last_synced_at);
}

TEST_F(ApiTest, PagesOfTheLogHoldAtMostFiveHundredChanges) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  // One more change than a page holds. The ciphertexts are just 4 bytes long, so the whole batch
  // fits in one request.
  std::vector<PushChange> batch;
  for (int i = 0; i < 501; ++i)
    batch.push_back(PushChange{"key" + std::to_string(i), 0, 0, Bytes(4, 1), Bytes(64, 2)});
  ASSERT_TRUE(desk.api.push(batch));
  auto page = desk.api.changes(0);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->changes.size(), 500u);
  EXPECT_TRUE(page->has_more);
  // The sequence of the last change received is the next cursor: after 500, one change with
  // sequence 501 remains.
  auto rest = desk.api.changes(page->changes.back().seq);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->changes.size(), 1u);
  EXPECT_EQ(rest->changes[0].seq, 501u);
  EXPECT_FALSE(rest->has_more);
}

// Walks one pairing through its states: the laptop asks, the desk offers, the laptop answers and
// the desk approves. Each step is sent by the side whose turn it is, and the approval is what
// makes the laptop a member of the space.
TEST_F(ApiTest, APairingRunsFromRequestToApprovalAndEnrollsTheJoiningDevice) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  Device laptop{service, "tx 1/é", "dev-C"};
  auto asked =
      laptop.api.request_pairing(json{{"device_name", "Laptop"}, {"encryption_public_key", b64_of(32, 9)}});
  ASSERT_TRUE(asked) << asked.error().display();
  EXPECT_EQ(asked->status, PairingStatus::Requested);
  EXPECT_EQ(asked->candidate.license_device_id, "dev-C");
  auto public_key = laptop.signer->public_key();
  // The request did not include a signing key; the pairing shows the one registered for this
  // device.
  EXPECT_EQ(asked->candidate.signing_public_key, Bytes(public_key.begin(), public_key.end()));

  auto seen = desk.api.space();
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ(join_requests(**seen), (std::vector<JoinRequest>{{asked->pairing_id, "Laptop"}}));

  // Steps out of order are refused by the service.
  auto early = desk.api.advance_pairing(asked->pairing_id, "approve",
                                        json{{"device_envelope", b64_of(80, 1)}, {"mac", b64_of(32, 2)}});
  ASSERT_FALSE(early);
  // The refusal names the state the pairing is in, which shows that the early approval did not
  // move it on.
  EXPECT_EQ(early.error().display(), "server returned 409: the pairing is requested");

  auto offered = desk.api.advance_pairing(asked->pairing_id, "offer", json{{"message", b64_of(33, 0x41)}});
  ASSERT_TRUE(offered) << offered.error().display();
  // The offer request holds just a message, yet the returned pairing names the offering device as
  // it was called when the space was created.
  EXPECT_EQ(offered->offer->device_name, "Desk");
  auto polled = laptop.api.pairing(asked->pairing_id);
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->status, PairingStatus::Offered);
  ASSERT_TRUE(laptop.api.advance_pairing(asked->pairing_id, "answer",
                                         json{{"message", b64_of(33, 0x42)}, {"mac", b64_of(32, 3)}}));
  auto approved = desk.api.advance_pairing(asked->pairing_id, "approve",
                                           json{{"device_envelope", b64_of(80, 4)}, {"mac", b64_of(32, 5)}});
  ASSERT_TRUE(approved) << approved.error().display();
  EXPECT_EQ(approved->approval->device_envelope, Bytes(80, 4));

  auto joined = laptop.api.space();
  ASSERT_TRUE(joined && *joined);
  auto id = engine::enrolled_device_id(**joined);
  ASSERT_TRUE(id);
  auto envelope = laptop.api.envelope();
  ASSERT_TRUE(envelope) << envelope.error().display();
  // The envelope the desk sent with its approval, fill byte 4, is what the laptop now reads as its
  // own sealed key.
  EXPECT_EQ(envelope->sealed_key, Bytes(80, 4));
  // The author table links the new device id to the laptop's signing key.
  EXPECT_EQ(authors(**joined).at(*id), Bytes(public_key.begin(), public_key.end()));

  // An approved pairing is finished, so even its approver can no longer close it.
  auto again = desk.api.close(asked->pairing_id, ClosedReason::Cancelled);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);
}

TEST_F(ApiTest, UnansweredPairingsExpireOnTheServicesClock) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  Device laptop{service, "tx 1/é", "dev-C"};
  auto asked =
      laptop.api.request_pairing(json{{"device_name", "Laptop"}, {"encryption_public_key", b64_of(32, 9)}});
  ASSERT_TRUE(asked);
  // Moves the service's clock past the pairing's lifetime without waiting in real time.
  service.advance_clock(601s);
  auto expired = laptop.api.pairing(asked->pairing_id);
  ASSERT_TRUE(expired);
  // Expiry is a readable state, not an error: looking the pairing up still succeeds, while trying
  // to advance it gives 409.
  EXPECT_EQ(expired->status, PairingStatus::Expired);
  EXPECT_EQ(
      desk.api.advance_pairing(asked->pairing_id, "offer", json{{"message", b64_of(33, 1)}}).error().status,
      409);
}

TEST_F(ApiTest, RecoveryNeedsARealRecoveryKeySignature) {
  unsigned char recovery_public[crypto_sign_PUBLICKEYBYTES], recovery_secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(recovery_public, recovery_secret);
  json members = create_members("Desk");
  // Replaces the filler key with a real one, since the service checks the recovery signature
  // against the key stored with the space.
  members["recovery_signing_public_key"] = b64_encode(Bytes(recovery_public, recovery_public + 32));
  auto space = desk.api.create_space(members);
  ASSERT_TRUE(space);

  auto envelope = desk.api.recovery_envelope();
  ASSERT_TRUE(envelope) << envelope.error().display();
  EXPECT_EQ(envelope->signature, Bytes(64, 4));
  // An envelope without a signature is still a successful reply; the client reports the signature
  // as absent instead of failing.
  service.drop_recovery_signature("tx 1/é");
  envelope = desk.api.recovery_envelope();
  ASSERT_TRUE(envelope);
  EXPECT_FALSE(envelope->signature);

  Device fresh{service, "tx 1/é", "dev-R"};
  Bytes encryption(32, 0x33);
  auto signing = fresh.signer->public_key();
  // The signed bytes are the fixed prefix, the space id, the new device's signing key and its
  // encryption key, joined without separators. The keys are added through iterators because they
  // may contain zero bytes.
  std::string message = "tavrin-sync/recover/v1" + space->space_id +
                        std::string(signing.begin(), signing.end()) +
                        std::string(encryption.begin(), encryption.end());
  // The secret key is the one thing that differs between the two attempts, so the differing
  // outcomes can come only from the signature.
  auto recover_with = [&](const unsigned char* secret) {
    Bytes signature(64);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret);
    return fresh.api.recover(json{{"device_name", "Fresh"},
                                  {"encryption_public_key", b64_encode(encryption)},
                                  {"device_envelope", b64_of(80, 8)},
                                  {"recovery_signature", b64_encode(signature)}});
  };
  unsigned char other_public[crypto_sign_PUBLICKEYBYTES], other_secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(other_public, other_secret);
  auto wrong = recover_with(other_secret);
  ASSERT_FALSE(wrong);
  // Answered with 403 and not recorded among the rejections, which TearDown expects to be empty:
  // the request itself was properly signed by a registered device.
  EXPECT_EQ(wrong.error().display(), "server returned 403: the recovery signature does not verify");
  auto recovered = recover_with(recovery_secret);
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_TRUE(recovered->me.sync_device_id);
  // Recovery adds a device next to the existing desk and does not replace it.
  EXPECT_EQ(recovered->devices.size(), 2u);

  auto replaced = fresh.api.replace_recovery_key(create_members("unused"));
  ASSERT_TRUE(replaced) << replaced.error().display();
}

TEST_F(ApiTest, IdentifiersFromTheServiceStayOneEncodedPathSegment) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  // An id that would climb to another endpoint if put in the path as it is.
  auto removed = desk.api.remove_device("../space");
  ASSERT_FALSE(removed);
  // The dots stay as they are, but the slash becomes %2F, so the id remains one segment. The 37
  // characters are the 21 of the endpoint, the 10 of the encoded id and the start of the query.
  EXPECT_EQ(desk.last().path.substr(0, 37), "/api/v1/sync/devices/..%2Fspace?trans");
  EXPECT_EQ(removed.error().display(), "server returned 404: device not found");
  EXPECT_TRUE(service.space_id("tx 1/é")) << "the space must survive";

  auto pairing = desk.api.pairing("a/b?c#d");
  ASSERT_FALSE(pairing);
  // Unencoded, the question mark would begin the query and the hash sign a fragment, cutting the
  // id short.
  EXPECT_TRUE(desk.last().path.starts_with("/api/v1/sync/pairings/a%2Fb%3Fc%23d?transaction_id="))
      << desk.last().path;
  EXPECT_EQ(pairing.error().display(), "server returned 404: pairing not found");

  auto devices = service.devices("tx 1/é");
  ASSERT_EQ(devices.size(), 1u);
  auto gone = desk.api.remove_device(devices[0].id);
  ASSERT_TRUE(gone) << gone.error().display();
  // Removing a device keeps it in the list with a removal time. Here the desk removed itself, so
  // its own entry no longer has a sync device id.
  EXPECT_TRUE(gone->devices[0].removed_at);
  EXPECT_FALSE(gone->me.sync_device_id);
}

TEST_F(ApiTest, FailureStatusesMapToTheirSyncErrors) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  struct Case {
    const char* what;
    ScriptedReply reply;
    SyncError::Kind kind;
    std::string display;
  };
  // A 404 counts as Unavailable unless its body is JSON with an error text other than NOT FOUND.
  // Other failure statuses keep their number and show the error text, or the raw body when there
  // is no error string. Shown text stops at 4096 characters followed by an ellipsis. A body past
  // the reading bound is not parsed, so its "error" member is ignored and the start of the body is
  // shown.
  const Case cases[] = {
      {"plain-text 404",
       {404, "Not Found", {}, false},
       SyncError::Kind::Unavailable,
       "Tavrin Sync is not available on this server yet"},
      {"404 whose error is NOT FOUND",
       {404, R"({"error":"NOT FOUND"})", {}, false},
       SyncError::Kind::Unavailable,
       "Tavrin Sync is not available on this server yet"},
      {"404 without an error member",
       {404, R"({"message":"x"})", {}, false},
       SyncError::Kind::Unavailable,
       "Tavrin Sync is not available on this server yet"},
      {"404 with an empty body",
       {404, "", {}, false},
       SyncError::Kind::Unavailable,
       "Tavrin Sync is not available on this server yet"},
      {"404 of the service",
       {404, R"({"error":"envelope not found"})", {}, false},
       SyncError::Kind::Server,
       "server returned 404: envelope not found"},
      {"500 with an error",
       {500, R"({"error":" boom "})", {}, false},
       SyncError::Kind::Server,
       "server returned 500:  boom "},
      {"500 with a page",
       {500, "<html><body>Bad gateway</body></html>", {}, false},
       SyncError::Kind::Server,
       "server returned 500: <html><body>Bad gateway</body></html>"},
      {"400 whose error is a number",
       {400, R"({"error":5})", {}, false},
       SyncError::Kind::Server,
       R"(server returned 400: {"error":5})"},
      {"500 with invalid UTF-8",
       {500, "bad \xff byte", {}, false},
       SyncError::Kind::Server,
       "server returned 500: bad \xEF\xBF\xBD byte"},
      {"413",
       {413, R"({"error":"payload too large"})", {}, false},
       SyncError::Kind::Server,
       "server returned 413: payload too large"},
      {"422",
       {422, R"({"error":"bad change"})", {}, false},
       SyncError::Kind::Server,
       "server returned 422: bad change"},
      {"500 with an error text past the text bound",
       {500, R"({"error":")" + std::string(5000, 'e') + R"("})", {}, false},
       SyncError::Kind::Server,
       "server returned 500: " + std::string(4096, 'e') + "…"},
      {"500 with a JSON body past the reading bound",
       {500, R"({"error":"big","pad":")" + std::string(1 << 20, 'x') + R"("})", {}, false},
       SyncError::Kind::Server,
       "server returned 500: " + (R"({"error":"big","pad":")" + std::string(4096, 'x')).substr(0, 4096) +
           "…"},
      {"200 with an empty body",
       {200, "", {}, false},
       SyncError::Kind::UnexpectedData,
       "unexpected server data: GET /envelope: EOF while parsing a value at line 1 column 0"},
      {"204 with no body",
       {204, "", {}, false},
       SyncError::Kind::UnexpectedData,
       "unexpected server data: GET /envelope: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // The scripted reply answers the next matching request and is then used up, so it is set again
    // in each round.
    service.fail_next("GET", "/envelope", c.reply);
    auto result = desk.api.envelope();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_EQ(result.error().display(), c.display) << c.what;
    // Other kinds are not compared by status; the 404 behind Unavailable shows in the kind alone.
    if (c.kind == SyncError::Kind::Server) {
      EXPECT_EQ(result.error().status, c.reply.status) << c.what;
    }
  }

  service.fail_next("GET", "/envelope", {201, R"({"sealed_key":"QQ=="})", {}, false});
  EXPECT_TRUE(desk.api.envelope()) << "any success status with its record is a success";

  // Only the space lookup reads the service's 404 as "no space".
  service.fail_next("GET", "/space", {404, R"({"error":"space not found"})", {}, false});
  auto none = desk.api.space();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  service.fail_next("GET", "/space", {404, "Not Found", {}, false});
  EXPECT_EQ(desk.api.space().error().kind, SyncError::Kind::Unavailable);
  service.fail_next("GET", "/space", {503, R"({"error":"busy"})", {}, false});
  EXPECT_EQ(desk.api.space().error().display(), "server returned 503: busy");

  // Starting over takes any JSON document, but not an empty body.
  for (const char* document : {"{}", "null", "[1]", " 7 "}) {
    service.fail_next("DELETE", "/space", {200, document, {}, false});
    EXPECT_TRUE(desk.api.delete_space("Desk")) << document;
  }
  service.fail_next("DELETE", "/space", {200, "", {}, false});
  EXPECT_EQ(desk.api.delete_space("Desk").error().kind, SyncError::Kind::UnexpectedData);

  service.set_unavailable(true);
  EXPECT_EQ(desk.api.changes(0).error().kind, SyncError::Kind::Unavailable);
}

TEST_F(ApiTest, UnreadableRepliesNameTheRequestAndTheReadersProblem) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  // Left open on purpose: each body below appends its own ending, so the single fault it contains
  // is the first one the reader meets.
  const std::string head = R"({"space_id":"s","head_seq":0,"storage_bytes":0,)";
  const std::string me = R"("me":{"license_device_id":1})";
  struct Case {
    std::string body;
    std::string message;
    size_t column;  // where reading stopped
  };
  std::string duplicate =
      R"({"space_id":"s","space_id":"t","head_seq":0,"storage_bytes":0,"devices":[],)" + me + "}";
  std::string missing = head + R"("devices":[]})";
  std::string id = head + R"("devices":[],"me":{"license_device_id":true}})";
  std::string base64 = head +
                       R"("devices":[{"id":"d","license_device_id":"L","name":"n","signing_public_key":"QQ",)"
                       R"("encryption_public_key":"QQ=="}],)" +
                       me + "}";
  std::string trailing = head + R"("devices":[],)" + me + "} trailing";
  // Columns count from 1 and point at the last character read. For the repeated field, the search
  // starts at offset 2 to skip the first "space_id"; adding that name's 10 quoted characters gives
  // the column of its closing quote. The last case points at the first letter after the complete
  // document and one space.
  const Case cases[] = {
      {duplicate, "duplicate field `space_id`", duplicate.find(R"("space_id")", 2) + 10},
      {missing, "missing field `me`", missing.size()},
      {id, "expected an id, got true", id.find("true") + 4},
      {base64, "invalid base64 length 2", base64.find(R"("QQ")") + 4},
      {trailing, "trailing characters", trailing.find("trailing") + 1},
  };
  for (const auto& c : cases) {
    service.fail_next("GET", "/space", {200, c.body, {}, false});
    auto result = desk.api.space();
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().kind, SyncError::Kind::UnexpectedData);
    EXPECT_EQ(result.error().text,
              "GET /space: " + c.message + " at line 1 column " + std::to_string(c.column));
  }
  service.fail_next(
      "GET", "/space",
      {200,
       R"({"space_id":"s","head_seq":0,"storage_bytes":0,"devices":[],"me":{"license_device_id":17}})",
       {},
       false});
  auto numeric = desk.api.space();
  ASSERT_TRUE(numeric && *numeric) << numeric.error().display();
  // An id may arrive as a number and is kept as its text, whereas the value true was refused
  // above.
  EXPECT_EQ((*numeric)->me.license_device_id, "17");
}

TEST_F(ApiTest, HostFailuresAndRefusedSignaturesEndTheCall) {
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  desk.signer->fail_next("the keyring is locked");
  // Counted after the space was created, so the comparison covers just the call whose signing
  // fails.
  size_t before = desk.transport->sent.size();
  auto unsigned_call = desk.api.space();
  ASSERT_FALSE(unsigned_call);
  EXPECT_EQ(unsigned_call.error().display(), "host callback failed: the keyring is locked");
  EXPECT_EQ(desk.transport->sent.size(), before) << "nothing may be sent without a signature";

  // A stalled service: the transport's limit ends the call.
  Device impatient{service, "tx 1/é", "dev-S", {1s, 1s}};
  service.fail_next("GET", "/changes", ScriptedReply::silent());
  auto stalled = impatient.api.changes(0);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, SyncError::Kind::Host);
  EXPECT_TRUE(stalled.error().display().starts_with("host callback failed: ")) << stalled.error().display();
}

TEST(SyncServiceChecks, OversizedAndMalformedBatchesAreRefusedWhole) {
  // The small body limit lets an ordinary batch exceed it. A change needs 736 base64 characters
  // for its 552 bytes and 88 for its signature, so six come to 4944 before any member names, while
  // creating the space and pushing two changes still fit.
  SyncService service({.max_body_bytes = 4096});
  Device desk{service, "tx", "dev-A"};
  ASSERT_TRUE(desk.api.create_space(create_members("Desk")));
  auto too_large = desk.api.push(
      {change("k1", 0), change("k2", 0), change("k3", 0), change("k4", 0), change("k5", 0), change("k6", 0)});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().display(), "server returned 413: payload too large");

  auto short_signature = change("k2", 0);
  short_signature.signature.resize(10);
  // The valid change comes first, so an empty log afterwards proves that the batch was checked
  // before anything was stored.
  auto malformed = desk.api.push({change("k1", 0), short_signature});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().status, 422);
  EXPECT_EQ(malformed.error().text, "signature is not valid base64 of 64 bytes");
  EXPECT_TRUE(service.changes("tx").empty()) << "a refused batch stores nothing";
  EXPECT_EQ(service.head_seq("tx"), 0u);
  // Refusals over size or content are not counted as rejections; those are for requests that fail
  // authentication.
  EXPECT_TRUE(service.rejections().empty());
}

TEST(SyncServiceChecks, RequestsWithoutAValidSignatureOfAKnownDeviceAreRefused) {
  SyncService service;
  Device known{service, "tx", "dev-A"};
  // Signs with a key the service does not know for this device.
  auto impostor_signer = std::make_shared<SyncTestSigner>("tx", "dev-A");
  // Built by hand because Device would register this signer's key with the service, and the
  // request would then verify.
  Api impostor(std::make_shared<SyncTestTransport>(service.base_url()), impostor_signer);
  auto refused = impostor.space();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  ASSERT_EQ(service.rejections().size(), 1u);
  EXPECT_NE(service.rejections()[0].find("signature does not verify"), std::string::npos)
      << service.rejections()[0];

  // This device id was never registered, so the service has no key to check against and says so
  // instead of reporting a bad signature.
  auto stranger_signer = std::make_shared<SyncTestSigner>("tx", "dev-Z");
  Api stranger(std::make_shared<SyncTestTransport>(service.base_url()), stranger_signer);
  EXPECT_EQ(stranger.space().error().display(), "server returned 401: unknown device");

  // A replayed request is refused even with a valid signature.
  ASSERT_TRUE(known.api.space());
  // An exact copy, with the original timestamp, nonce and signature. The signature still verifies,
  // so the nonce already seen is what gets it refused.
  auto replay = known.transport->sent.back();
  auto again = SyncTestTransport(service.base_url()).send(replay);
  // The transport treats any HTTP answer as a success; turning a 401 into an error is the client's
  // work, which is bypassed here.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(service.rejections().back(), "GET /space: nonce reused");
}

}  // namespace
}  // namespace tavrin_sync_core::api
