#pragma once
// A loopback sync service for tests, speaking the service's protocol over
// HTTPS: per account an in-memory space with its devices and their sealed
// keys, the recovery fields, a change log whose appends are refused on a
// stale `base_seq`, and pairings with their state machine. Every request must
// carry a valid device signature of a registered account device, with the
// identity fields where the protocol puts them; anything else is refused and
// noted. Scripted failures stand in for a failing or missing service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/device_request_verifier.h"
#include "testing/https_server.h"

namespace tavrin_testing {

class SyncService {
 public:
  struct Options {
    std::size_t max_body_bytes = 16 * 1024 * 1024;  // larger POST bodies get 413
    std::chrono::seconds pairing_lifetime{600};
  };

  struct StoredChange {
    uint64_t seq = 0;
    std::string record_key;
    uint32_t epoch = 0;
    std::string ciphertext;  // base64 as received
    std::string signature;
    uint64_t base_seq = 0;
    std::string author_sync_device_id;
  };

  struct StoredDevice {
    std::string id;
    std::string license_device_id;
    std::string name;
    std::string signing_public_key;  // base64
    std::string encryption_public_key;
    std::string envelope;
    std::optional<std::string> last_synced_at;
    std::optional<std::string> removed_at;
  };

  SyncService();
  explicit SyncService(Options options);
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  std::string base_url() const;
  HttpsServer& server() { return server_; }
  // Answers a request that reached another server as this one would, so
  // that the sync routes can be served beside other services' (in the
  // clear on loopback); such requests are not in `requests()`.
  std::optional<ScriptedReply> answer(const RecordedRequest& request);

  // An account device whose requests are signed with `key`.
  void register_device(const std::string& transaction_id, const std::string& device_id,
                       const DevicePublicKey& key);

  // The next request with this method and path (below "/api/v1/sync", without
  // query, e.g. "GET", "/space") gets `reply` after its checks pass.
  void fail_next(const std::string& method, const std::string& path, ScriptedReply reply);
  // The next request with this method and path is carried out as usual, but
  // its answer is replaced by `reply`, as when a reply is lost on the way.
  void fail_after(const std::string& method, const std::string& path, ScriptedReply reply);
  // The next request with this method and path is carried out as usual and
  // answered only after `delay`, as over a slow link.
  void slow_next(const std::string& method, const std::string& path, std::chrono::milliseconds delay);
  // The next request with this method and path is carried out and answered
  // as usual, then the service closes the connection although it offered to
  // keep it, as a service that drops idle connections does.
  void close_after(const std::string& method, const std::string& path);
  // While set, every request gets a plain-text 404, as from a server that
  // has no sync interface.
  void set_unavailable(bool unavailable);
  // Moves the service's clock on (pairings expire by it).
  void advance_clock(std::chrono::seconds by);
  // Drops the recovery envelope's signature, as a space made by an older client.
  void drop_recovery_signature(const std::string& transaction_id);

  // Serves the stored change with sequence `seq` again under a new sequence,
  // as a service that replays an older version would; gives the new sequence
  // (0 when there is no such change).
  uint64_t replay(const std::string& transaction_id, uint64_t seq);
  // Appends a change as given (its `seq` is replaced by the next sequence),
  // as from a peer that posted it; gives that sequence.
  uint64_t append(const std::string& transaction_id, StoredChange change);
  // A page of changes as the service is about to send it.
  struct ServedPage {
    std::vector<StoredChange> changes;
    uint64_t head_seq = 0;
    bool has_more = false;
  };
  // While set, every page of changes passes through `edit` before it is
  // sent, as from a service that alters what it serves (its changes, or a
  // head that does not match them); the log itself is untouched. An empty
  // function ends it. `edit` runs under the service's lock and must not call
  // the service.
  void edit_served(std::function<void(ServedPage&)> edit);
  // Drops the change with sequence `seq` from the log, as an operator would.
  void drop(const std::string& transaction_id, uint64_t seq);

  // Changes a pairing as a forger or a faulty service would: `edit` gets the
  // pairing as the service sends it ("status", "candidate", "offer",
  // "answer", "approval", "closed_reason") and what it leaves is kept.
  void edit_pairing(const std::string& transaction_id, const std::string& pairing_id,
                    const std::function<void(nlohmann::ordered_json&)>& edit);

  // What the service holds and refused, for checks.
  std::vector<StoredChange> changes(const std::string& transaction_id) const;
  std::vector<StoredDevice> devices(const std::string& transaction_id) const;
  std::optional<std::string> space_id(const std::string& transaction_id) const;
  uint64_t head_seq(const std::string& transaction_id) const;
  std::optional<std::string> pairing_status(const std::string& transaction_id,
                                            const std::string& pairing_id) const;
  // Why requests were refused before reaching an endpoint (signature, identity, replay).
  std::vector<std::string> rejections() const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

  struct State;

 private:
  std::unique_ptr<State> state_;
  HttpsServer server_;
};

}  // namespace tavrin_testing
