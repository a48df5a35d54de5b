/*
 * Pins down the canonical JSON text that request signatures are made over, in the Speech and Sync
 * forms. One table of probes feeds four checks: this library against its expected texts and the
 * sync core's own function, a Python oracle, and signed requests sent by each client to a loopback
 * service. In the last two, the request received is verified with the signer's public key and its
 * payload put into canonical form again. Both sides must produce the same bytes, since a single
 * differing escape would make a signature fail.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/api/client.h"
#include "core/proof.h"
#include "core/runtime/runtime.h"
#include "core/support/process.h"
#include "core/support/request_json.h"
#include "sync_core/api.h"
#include "sync_core/proof.h"
#include "testing/device_request_verifier.h"
#include "testing/https_server.h"
#include "testing/sync_host.h"
#include "testing/sync_service.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace tavrin_core::support::request_json {
namespace {

using namespace std::chrono_literals;

// One set of members with the exact text expected in each form.
struct Probe {
  const char* name;
  Json members;
  std::string speech;  // the speech service's canonical text
  std::string sync;    // the sync service's
  // Set when the members hold bytes that are not valid UTF-8; the speech client test leaves these
  // out.
  bool broken_utf8 = false;
};

// C++ escapes are the bytes of the members; the texts are what both peers hash.
std::vector<Probe> probes() {
  // For probes on which both forms agree, so that only real differences need two texts.
  auto same = [](const char* name, Json members, std::string text) {
    return Probe{name, std::move(members), text, text};
  };
  return {
      same("key order", {{"b", 1}, {"a", 2}, {"ab", 3}, {"B", 4}, {"\xc3\xa9", 5}, {"_", 6}},
           R"({"B":4,"_":6,"a":2,"ab":3,"b":1,"\u00e9":5})"),
      same("solidus, quote and backslash", {{"s", "x/y \"q\" \\"}}, R"({"s":"x\/y \"q\" \\"})"),
      same("unicode escapes", {{"s", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}},
           R"({"s":"caf\u00e9 \u20ac \ud83d\ude00"})"),
      same("control characters", {{"s", std::string("\b\t\n\f\r\x01\x0b\x1f\0", 9)}},
           R"({"s":"\b\t\n\f\r\u0001\u000b\u001f\u0000"})"),
      Probe{"delete", {{"s", "a\x7f"}}, R"({"s":"a\u007f"})", "{\"s\":\"a\x7f\"}"},
      same("nested objects",
           {{"z", {{"y", {{"b", nullptr}, {"a", true}}}, {"x", Json::array({3, 1, false})}}}},
           R"({"z":{"x":[3,1,false],"y":{"a":true,"b":null}}})"),
      same("empty containers", {{"o", Json::object()}, {"a", Json::array()}, {"s", ""}},
           R"({"a":[],"o":{},"s":""})"),
      same("integers", {{"n", {0, -5, 9007199254740993LL, INT64_MIN, UINT64_MAX}}},
           R"({"n":[0,-5,9007199254740993,-9223372036854775808,18446744073709551615]})"),
      same("floats", {{"f", {1.0, 0.5, -0.0, 123456.789, 1e16, 1e21}}},
           R"({"f":[1.0,0.5,-0.0,123456.789,1e16,1e21]})"),
      same("floats at the bounds of plain notation", {{"f", {1e15, 1e-5, 1e-6, 1.5e-7}}},
           R"({"f":[1000000000000000.0,0.00001,1e-6,1.5e-7]})"),
      Probe{"a cut-short sequence",
            {{"s",
              "a\xe2\x82"
              "c\xff"}},
            R"({"s":"a\ufffdc\ufffd"})",
            R"({"s":"a\ufffdc\ufffd"})",
            true},
      Probe{"a sequence cut short at the end",
            {{"s", "x\xf0\x9f\x98"}},
            R"({"s":"x\ufffd"})",
            R"({"s":"x\ufffd"})",
            true},
  };
}

TEST(RequestJson, EachServiceHasItsCanonicalForm) {
  for (const auto& probe : probes()) {
    SCOPED_TRACE(probe.name);
    EXPECT_EQ(canonical_text(probe.members, Form::Speech), probe.speech);
    EXPECT_EQ(canonical_text(probe.members, Form::Sync), probe.sync);
    // The speech and sync signing code have entry points of their own, which must match the shared
    // function byte for byte.
    EXPECT_EQ(proof::canonical_text(probe.members), probe.speech);
    EXPECT_EQ(tavrin_sync_core::proof::canonical_text(probe.members), probe.sync);
  }
}

// Python's json module, as the services would write the texts.
TEST(RequestJson, PythonOracleAgreesOnBothForms) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "Debian's python3 is not installed";
  const ProcessOptions limit{.env = {}, .timeout = std::chrono::seconds(30)};
  // Tries the import first, so that a machine without the module skips the test instead of failing
  // it.
  auto probe = run_process({"/usr/bin/python3", "-c", "import nacl.signing"}, limit);
  if (!probe || !probe->success())
    GTEST_SKIP() << "python3-nacl is not installed: " << (probe ? probe->err : probe.error().message);

  // The oracle reads text: a broken sequence reaches it as U+FFFD.
  Json cases = {{"canonical", Json::array()}, {"sync_canonical", Json::array()}, {"proofs", Json::array()}};
  for (const auto& p : probes()) {
    // The replace handler turns broken bytes into U+FFFD, where the default one would throw.
    // Non-ASCII characters stay raw here, which leaves the escaping to the oracle.
    std::string text = p.members.dump(-1, ' ', false, Json::error_handler_t::replace);
    cases["canonical"].push_back(text);
    cases["sync_canonical"].push_back(text);
  }
  tavrin_testing::TempDir dir;
  std::ofstream(dir / "cases.json") << cases.dump();
  // The cases go in through a file named on the command line, and the answer comes back as JSON on
  // standard output.
  auto run = run_process(
      {"/usr/bin/python3", TAVRIN_SOURCE_DIR "/core/tests/proof_oracle.py", (dir / "cases.json").string()},
      limit);
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  auto answer = nlohmann::json::parse(run->out);
  auto all = probes();
  // The answers are matched to the probes by position, so the counts must agree before indexing.
  ASSERT_EQ(answer["canonical"].size(), all.size());
  ASSERT_EQ(answer["sync_canonical"].size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(answer["canonical"][i].get<std::string>(), all[i].speech) << all[i].name;
    EXPECT_EQ(answer["sync_canonical"][i].get<std::string>(), all[i].sync) << all[i].name;
  }
}

TEST(RequestJson, TheLoopbackSyncServiceVerifiesWhatTheSyncClientSigns) {
  tavrin_testing::SyncService service;
  auto signer = std::make_shared<tavrin_testing::SyncTestSigner>("txn-1", "dev-1");
  // The service has to know the device's public key before the first request arrives.
  service.register_device(signer->transaction_id(), signer->device_id(), signer->public_key());
  tavrin_sync_core::api::Api api(std::make_shared<tavrin_testing::SyncTestTransport>(service.base_url()),
                                 signer);
  for (const auto& probe : probes()) {
    SCOPED_TRACE(probe.name);
    // The members are no space; what counts is that the service takes the request as signed.
    (void)api.create_space(probe.members);
    // The list grows with each call, so the last entry belongs to this probe.
    auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    auto verified = tavrin_testing::verify_sync_request(requests.back(), signer->public_key());
    ASSERT_TRUE(verified) << verified.error();
    // The payload handed back holds the probe's members alone; anything added for signing would
    // show up in this text.
    EXPECT_EQ(canonical_text(verified->payload, Form::Sync), probe.sync);
  }
  // The message is evaluated only when the check fails, so front is not called on an empty list.
  EXPECT_TRUE(service.rejections().empty()) << service.rejections().front();
}

TEST(RequestJson, TheLoopbackSpeechServiceVerifiesWhatTheSpeechClientSigns) {
  auto runtime = std::move(*runtime::Runtime::create({.workers = 1}));
  tavrin_testing::HttpsServer server;
  server.on("/api/v1/sessions/summary", tavrin_testing::ScriptedReply::json(200, "{}"));
  // The client context comes from the test CA, so that the loopback server's certificate is
  // accepted.
  api::ApiClient client(server.base_url(), std::string(api::builtin_realtime_url),
                        net::HttpClient(tavrin_testing::TestCa::shared().client_context(), {}));
  api::PaidAuthorization identity{"txn-1", "dev-1", proof::SigningKey::generate()};
  for (const auto& probe : probes()) {
    // The speech client sends no text that is not UTF-8.
    if (probe.broken_utf8) continue;
    SCOPED_TRACE(probe.name);
    auto sent = runtime->block_on(client.post_paid("/api/v1/sessions/summary", probe.members, identity));
    // Two layers can fail: the outer result is that of block_on, the inner one that of the
    // request. The message takes its error from whichever layer failed.
    ASSERT_TRUE(sent && *sent) << (sent ? sent->error().display() : sent.error().display());
    auto requests = server.requests();
    auto verified = tavrin_testing::verify_device_request(requests.back(), identity.signing_key.public_key());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(canonical_text(verified->payload, Form::Speech), probe.speech);
  }
}

}  // namespace
}  // namespace tavrin_core::support::request_json
