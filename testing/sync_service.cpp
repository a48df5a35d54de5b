/*
 * Plays the sync service in memory: accounts, spaces, change logs and pairings. State::handle
 * finds the caller's registered key, verifies the signed request and applies a scripted fault if
 * one waits; otherwise dispatch routes it by method and path segments and returns a status with a
 * JSON body, which scripted losses, delays and closings may still alter. One mutex guards the
 * whole State. handle and the public test controls take it, while State's helpers expect it to be
 * held. A device must be registered before its requests are accepted.
 */
#include "testing/sync_service.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sodium.h>

#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace tavrin_testing {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

constexpr std::string_view PREFIX = "/api/v1/sync";
constexpr std::size_t MAX_PAGE = 500;

struct Reply {
  uint16_t status;
  json body;
};

Reply error(uint16_t status, const std::string& text) { return {status, json{{"error", text}}}; }

// Accepts only padded base64 in the standard alphabet. Decoded bytes never outnumber the
// characters, so a buffer of the text's size is enough and is cut afterwards. The decoder stops at
// a foreign character and may still report success, so the end pointer must reach the end of the
// text: "AAAA" gives three bytes, "AAAA!" gives nothing.
std::optional<std::string> decode_b64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string encode_b64(const unsigned char* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a closing NUL, which is dropped here: 32 bytes need 45 characters of
  // room and leave 44.
  out.resize(out.size() - 1);
  return out;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // One character more than the digits, because sodium_bin2hex writes a closing NUL.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
  out.resize(bytes * 2);
  return out;
}

// Decodes "%2F" to "/" and copies an incomplete or non-hex escape unchanged, so "%4" stays "%4". A
// plus sign is not treated as a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on slashes before decoding, so an escaped slash stays inside its segment. Starting at 1
// skips the leading slash: "/devices/a%2Fb" gives "devices" and "a/b". A trailing slash adds an
// empty segment, which keeps "/space/" from matching the "space" route.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    out.push_back(percent_decode(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// A request's members, checked as the service checks them.
class Members {
 public:
  // Keeps a reference, so the payload must outlive this object.
  explicit Members(const json& payload) : payload_(payload) {}

  // A missing or non-string member overwrites failure with a 422. Routes read several members
  // before testing them, so the reply names the last bad one.
  std::optional<std::string> text(const char* key, Reply& failure) const {
    auto found = payload_.find(key);
    if (found == payload_.end() || !found->is_string()) {
      failure = error(422, fmt::format("{} must be a string", key));
      return std::nullopt;
    }
    return found->get<std::string>();
  }
  // Base64 text, optionally of an exact decoded length.
  std::optional<std::string> b64(const char* key, Reply& failure, std::optional<size_t> length = {}) const {
    auto value = text(key, failure);
    if (!value) return std::nullopt;
    auto bytes = decode_b64(*value);
    if (!bytes || (length && bytes->size() != *length)) {
      failure = error(422, fmt::format("{} is not valid base64{}", key,
                                       length ? fmt::format(" of {} bytes", *length) : std::string()));
      return std::nullopt;
    }
    // Returns the text as sent, not the decoded bytes; the service stores base64 and serves it
    // back unchanged.
    return value;
  }

 private:
  const json& payload_;
};

struct Pairing {
  std::string id;
  // Moves from requested through offered and answered to approved. An open pairing can instead end
  // as closed or expired.
  std::string status = "requested";
  json candidate;
  std::optional<json> offer;
  std::optional<json> answer;
  std::optional<json> approval;
  std::optional<std::string> closed_reason;
  // Taken from State::now, so advance_clock can age a pairing.
  Clock::time_point created;
};

struct Space {
  std::string id;
  std::vector<SyncService::StoredDevice> devices;
  std::vector<SyncService::StoredChange> log;
  // Holds positions in log, not sequence numbers; whatever removes log entries must rebuild it.
  std::map<std::string, size_t> latest;  // record key to its newest change in the log
  // The last sequence number given out. It never goes down, even when drop() shortens the log.
  uint64_t head = 0;
  // Sums the length of the base64 ciphertext of changes accepted through POST /changes, not of the
  // decoded bytes.
  uint64_t storage = 0;
  std::string recovery_box_public_key;
  std::string recovery_signing_public_key;
  std::string recovery_envelope;
  // Empty after drop_recovery_signature, and then served as null.
  std::optional<std::string> recovery_envelope_signature;
  std::vector<Pairing> pairings;
};

}  // namespace

struct SyncService::State {
  Options options;
  mutable std::mutex mutex;
  // Keyed by transaction id and device id together, so one device id may appear under several
  // accounts.
  std::map<std::pair<std::string, std::string>, DevicePublicKey> accounts;
  std::map<std::string, Space> spaces;  // by transaction id
  // The scripted queues and closings are keyed by method and endpoint without the common prefix,
  // such as "POST /changes".
  std::map<std::string, std::deque<ScriptedReply>> faults;
  std::map<std::string, std::deque<ScriptedReply>> lost_replies;
  std::map<std::string, std::deque<std::chrono::milliseconds>> slow_replies;
  // A multiset, so asking twice closes the connection after two matching replies.
  std::multiset<std::string> closings;
  // Shared by all devices and kept for the service's lifetime.
  std::set<std::string> nonces;
  std::vector<std::string> rejections;
  bool unavailable = false;
  // Runs with the mutex held, so it must not call back into SyncService.
  std::function<void(SyncService::ServedPage&)> served_edit;
  // Added to the real clock for pairing ages and stored timestamps; it is not passed to the
  // request verification.
  Clock::duration clock_offset{};
  uint64_t next_id = 1;

  Clock::time_point now() const { return Clock::now() + clock_offset; }
  std::string now_text() const {
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(now()));
  }
  // The counter alone makes ids unique within one service; the random tail is eight hex digits.
  std::string new_id(const char* kind) { return fmt::format("{}-{}-{}", kind, next_id++, random_hex(4)); }

  std::optional<ScriptedReply> handle(const RecordedRequest& request);

  // The caller, known from its verified identity.
  struct Caller {
    std::string transaction_id;
    std::string device_id;
    std::string signing_public_key;  // base64
    json payload;
  };
  Reply dispatch(const std::string& method, const std::vector<std::string>& path, const Caller& caller,
                 const std::string& raw_body);

  // Skips removed devices, so a removed device counts as a stranger and may recover into the space
  // as a new entry. The pointer goes stale when space.devices grows.
  static SyncService::StoredDevice* member(Space& space, const std::string& device_id) {
    for (auto& device : space.devices) {
      if (device.license_device_id == device_id && !device.removed_at) return &device;
    }
    return nullptr;
  }

  // No timer runs: pairings expire when a request or query looks at the space. A pairing exactly
  // as old as the lifetime is still open, and approved or closed ones keep their status.
  void expire(Space& space) {
    for (auto& pairing : space.pairings) {
      bool open = pairing.status != "approved" && pairing.status != "closed" && pairing.status != "expired";
      if (open && now() - pairing.created > options.pairing_lifetime) pairing.status = "expired";
    }
  }

  static json device_json(const SyncService::StoredDevice& device) {
    json out{{"id", device.id},
             {"license_device_id", device.license_device_id},
             {"name", device.name},
             {"signing_public_key", device.signing_public_key},
             {"encryption_public_key", device.encryption_public_key}};
    if (device.last_synced_at) out["last_synced_at"] = *device.last_synced_at;
    if (device.removed_at) out["removed_at"] = *device.removed_at;
    return out;
  }

  // Leaves out members that are not set instead of writing null; edit_pairing relies on this to
  // tell set from unset.
  static json pairing_json(const Pairing& pairing) {
    json out{{"pairing_id", pairing.id}, {"status", pairing.status}, {"candidate", pairing.candidate}};
    if (pairing.offer) out["offer"] = *pairing.offer;
    if (pairing.answer) out["answer"] = *pairing.answer;
    if (pairing.approval) out["approval"] = *pairing.approval;
    if (pairing.closed_reason) out["closed_reason"] = *pairing.closed_reason;
    return out;
  }

  static json change_json(const SyncService::StoredChange& change) {
    return json{{"seq", change.seq},
                {"record_key", change.record_key},
                {"epoch", change.epoch},
                {"ciphertext", change.ciphertext},
                {"signature", change.signature},
                {"base_seq", change.base_seq},
                {"author_sync_device_id", change.author_sync_device_id}};
  }

  // Takes the space by mutable reference because it expires pairings first. Removed devices stay
  // in the list with their removed_at, while only open pairings appear as join requests.
  json space_json(Space& space, const std::string& device_id) {
    expire(space);
    json devices = json::array();
    for (const auto& device : space.devices) devices.push_back(device_json(device));
    json requests = json::array();
    for (const auto& pairing : space.pairings) {
      if (pairing.status == "requested" || pairing.status == "offered" || pairing.status == "answered") {
        requests.push_back(pairing_json(pairing));
      }
    }
    // Null for a caller that is not a member, which makes sync_device_id null in the reply.
    auto* me = member(space, device_id);
    return json{
        {"space_id", space.id},
        {"head_seq", space.head},
        {"storage_bytes", space.storage},
        {"devices", devices},
        {"me", json{{"license_device_id", device_id}, {"sync_device_id", me ? json(me->id) : json()}}},
        {"join_requests", requests}};
  }
};

std::optional<ScriptedReply> SyncService::State::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex);
  // Comes before all bookkeeping, so a request during an outage uses up no nonce or scripted reply
  // and is not listed as a rejection.
  if (unavailable) return ScriptedReply{404, "Not Found", {}, false};
  auto question = request.target.find('?');
  std::string path = request.target.substr(0, question);
  if (!path.starts_with(PREFIX)) return ScriptedReply{404, "Not Found", {}, false};
  std::string endpoint = path.substr(PREFIX.size());

  auto refuse = [&](std::string why) {
    rejections.push_back(request.method + " " + endpoint + ": " + why);
    return ScriptedReply::json(401, json{{"error", why}}.dump());
  };

  // Whose key should have signed: the claimed identity, checked below.
  std::string transaction_id, device_id;
  // A POST names its sender in the JSON body, other methods in the query. A body that does not
  // parse leaves both ids empty, and the account lookup below then decides.
  if (request.method == "POST") {
    auto body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("transaction_id") && body.contains("device_id") &&
        body["transaction_id"].is_string() && body["device_id"].is_string()) {
      transaction_id = body["transaction_id"];
      device_id = body["device_id"];
    }
  } else if (question != std::string::npos) {
    if (auto pairs = decode_query(std::string_view(request.target).substr(question + 1))) {
      for (const auto& [key, value] : *pairs) {
        if (key == "transaction_id") transaction_id = value;
        if (key == "device_id") device_id = value;
      }
    }
  }
  auto account = accounts.find({transaction_id, device_id});
  if (account == accounts.end()) return refuse("unknown device");
  // Checked before the signature, so an oversized body gets 413 whatever its proof. A body of
  // exactly max_body_bytes passes.
  if (request.method == "POST" && request.body.size() > options.max_body_bytes) {
    return ScriptedReply::json(413, R"({"error":"payload too large"})");
  }
  auto verified = verify_sync_request(request, account->second);
  if (!verified) return refuse(verified.error());
  // The nonce is recorded only once the proof has verified. It stays used even if a later check or
  // a scripted fault answers the request, so a retry has to be signed anew.
  if (!nonces.insert(verified->nonce).second) return refuse("nonce reused");
  if (request.method == "POST" && request.header("Content-Type") != "application/json") {
    return refuse("a POST without a JSON content type");
  }
  if (request.header("Accept") != "application/json") return refuse("the request does not accept JSON");

  // A fault replaces the whole dispatch: the request was verified, but the space stays as it was.
  if (auto fault = faults.find(request.method + " " + endpoint);
      fault != faults.end() && !fault->second.empty()) {
    auto reply = std::move(fault->second.front());
    fault->second.pop_front();
    return reply;
  }

  // The signing key comes from the registered account, not from the payload, so a device joins
  // with the key its requests verify against.
  Caller caller{transaction_id, device_id, encode_b64(account->second.data(), account->second.size()),
                std::move(verified->payload)};
  Reply reply = dispatch(request.method, segments(endpoint), caller, request.body);
  // Looked up after dispatch, so the work is done and only its reply is lost. If a new record was
  // accepted as seq 1 and the client repeats it with base_seq 0, it gets a conflict whose current
  // change is its own.
  if (auto lost = lost_replies.find(request.method + " " + endpoint);
      lost != lost_replies.end() && !lost->second.empty()) {
    auto replaced = std::move(lost->second.front());
    lost->second.pop_front();
    return replaced;
  }
  auto answer = ScriptedReply::json(reply.status, reply.body.dump());
  // Delays and closings apply only to an ordinary answer. A request answered by a fault or a lost
  // reply leaves them waiting for the next match.
  if (auto slow = slow_replies.find(request.method + " " + endpoint);
      slow != slow_replies.end() && !slow->second.empty()) {
    answer.delay = slow->second.front();
    slow->second.pop_front();
  }
  if (auto closing = closings.find(request.method + " " + endpoint); closing != closings.end()) {
    // Erasing by iterator removes one entry; erasing by key would drop every closing asked for
    // this endpoint.
    closings.erase(closing);
    answer.then_close = true;
  }
  return answer;
}

// Runs under the mutex held by handle. Routes that make sense without a space come first; after
// the check for one, each route decides for itself whether the caller must be a member.
Reply SyncService::State::dispatch(const std::string& method, const std::vector<std::string>& path,
                                   const Caller& caller, const std::string& raw_body) {
  Members members(caller.payload);
  Reply failure{422, json::object()};
  auto found = spaces.find(caller.transaction_id);
  Space* space = found == spaces.end() ? nullptr : &found->second;
  // Matches the method, the number of segments and each segment, where "*" stands for any value:
  // "devices", "*" matches /devices/device-2 but not /devices.
  auto route = [&](const char* m, std::initializer_list<const char*> parts) {
    if (method != m || path.size() != parts.size()) return false;
    size_t i = 0;
    for (const char* part : parts) {
      if (part[0] != '*' && path[i] != part) return false;
      ++i;
    }
    return true;
  };
  auto no_space = [] { return error(404, "space not found"); };
  auto not_member = [] { return error(403, "this device is not in the space"); };

  if (route("GET", {"space"})) {
    if (!space) return no_space();
    return {200, space_json(*space, caller.device_id)};
  }
  if (route("POST", {"space"})) {
    if (space) return error(409, "the account already has a space");
    Space created;
    auto box = members.b64("recovery_box_public_key", failure, 32);
    auto signing = members.b64("recovery_signing_public_key", failure, 32);
    auto envelope = members.b64("recovery_envelope", failure);
    auto envelope_signature = members.b64("recovery_envelope_signature", failure, 64);
    auto name = members.text("device_name", failure);
    auto encryption = members.b64("encryption_public_key", failure, 32);
    auto device_envelope = members.b64("device_envelope", failure);
    // All members are checked before anything is stored, so a refused request leaves the account
    // without a space.
    if (!box || !signing || !envelope || !envelope_signature || !name || !encryption || !device_envelope) {
      return failure;
    }
    created.id = new_id("space");
    created.recovery_box_public_key = *box;
    created.recovery_signing_public_key = *signing;
    created.recovery_envelope = *envelope;
    created.recovery_envelope_signature = *envelope_signature;
    // The creator becomes the first member in the same step, so a space made here starts with a
    // device that can approve others.
    created.devices.push_back({new_id("device"), caller.device_id, *name, caller.signing_public_key,
                               *encryption, *device_envelope, std::nullopt, std::nullopt});
    auto& stored = spaces[caller.transaction_id] = std::move(created);
    return {200, space_json(stored, caller.device_id)};
  }
  if (route("DELETE", {"space"})) {
    // The name must be there, though its value is not used. It is checked first, so a request
    // without it gets 422 even when no space exists.
    if (!members.text("device_name", failure)) return failure;
    if (!space) return no_space();
    spaces.erase(found);
    return {200, json{{"deleted", true}}};
  }
  if (!space) return no_space();
  // Done before any pairing route runs, so the state checks below see an overdue pairing as
  // expired.
  expire(*space);
  auto* me = member(*space, caller.device_id);

  if (route("GET", {"envelope"})) {
    if (!me) return error(404, "no envelope for this device");
    return {200, json{{"sealed_key", me->envelope}}};
  }
  // Open to devices outside the space, because a recovering device needs this envelope before it
  // can become a member.
  if (route("GET", {"recovery-envelope"})) {
    return {200,
            json{{"sealed_key", space->recovery_envelope},
                 {"signature",
                  space->recovery_envelope_signature ? json(*space->recovery_envelope_signature) : json()}}};
  }
  if (route("POST", {"recovery-key"})) {
    if (!me) return not_member();
    auto box = members.b64("recovery_box_public_key", failure, 32);
    auto signing = members.b64("recovery_signing_public_key", failure, 32);
    auto envelope = members.b64("recovery_envelope", failure);
    auto envelope_signature = members.b64("recovery_envelope_signature", failure, 64);
    if (!box || !signing || !envelope || !envelope_signature) return failure;
    // Keys, envelope and signature are replaced together after all four passed, so the space never
    // mixes an old envelope with new keys.
    space->recovery_box_public_key = *box;
    space->recovery_signing_public_key = *signing;
    space->recovery_envelope = *envelope;
    space->recovery_envelope_signature = *envelope_signature;
    return {200, space_json(*space, caller.device_id)};
  }
  if (route("POST", {"devices", "recover"})) {
    // Stops a second live entry for the same device; member() returns the first match and would
    // hide the other.
    if (me) return error(409, "this device is already in the space");
    auto name = members.text("device_name", failure);
    auto encryption = members.b64("encryption_public_key", failure, 32);
    auto envelope = members.b64("device_envelope", failure);
    auto signature = members.b64("recovery_signature", failure, 64);
    if (!name || !encryption || !envelope || !signature) return failure;
    // Possession of the recovery key: its signature over the space and this
    // device's two public keys.
    std::string message = "tavrin-sync/recover/v1" + space->id + *decode_b64(caller.signing_public_key) +
                          *decode_b64(*encryption);
    // The verify call reads exactly 64 signature bytes and 32 key bytes through bare pointers,
    // which is why the length checks on these members matter.
    auto key = decode_b64(space->recovery_signing_public_key);
    auto signature_bytes = decode_b64(*signature);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature_bytes->data()),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    reinterpret_cast<const unsigned char*>(key->data())) != 0) {
      return error(403, "the recovery signature does not verify");
    }
    space->devices.push_back({new_id("device"), caller.device_id, *name, caller.signing_public_key,
                              *encryption, *envelope, std::nullopt, std::nullopt});
    return {200, space_json(*space, caller.device_id)};
  }
  if (route("DELETE", {"devices", "*"})) {
    if (!me) return not_member();
    for (auto& device : space->devices) {
      if (device.id == path[1]) {
        // Removal marks the entry and keeps it in the list. Repeating it succeeds and leaves the
        // first timestamp, and a device that removes itself gets a reply with a null
        // sync_device_id.
        if (!device.removed_at) device.removed_at = now_text();
        return {200, space_json(*space, caller.device_id)};
      }
    }
    return error(404, "device not found");
  }
  if (route("GET", {"changes"})) {
    if (!me) return not_member();
    auto after = members.text("after", failure);
    auto limit = members.text("limit", failure);
    if (!after || !limit) return failure;
    uint64_t from = 0, count = 0;
    try {
      size_t used = 0;
      from = std::stoull(*after, &used);
      // stoull stops at the first non-digit, so "12x" would pass as 12 without this comparison.
      // Empty or too large text throws and ends in the same 422.
      if (used != after->size()) throw std::invalid_argument("after");
      count = std::stoull(*limit, &used);
      // A limit of zero is refused: such a page could never move the client forward.
      if (used != limit->size() || count == 0) throw std::invalid_argument("limit");
    } catch (const std::exception&) {
      return error(422, "after and limit must be decimal numbers");
    }
    // A larger limit is cut to the page size, not refused.
    count = std::min<uint64_t>(count, MAX_PAGE);
    SyncService::ServedPage page{{}, space->head, false};
    for (const auto& change : space->log) {
      if (change.seq <= from) continue;
      // Tested before adding, so has_more is set only when a further change really exists. With
      // changes 1 to 5 and after 2, a limit of 2 serves 3 and 4 with has_more true; a limit of 3
      // serves 3 to 5 with has_more false.
      if (page.changes.size() == count) {
        page.has_more = true;
        break;
      }
      page.changes.push_back(change);
    }
    // Edits the copied page, so the log keeps the true changes and a later fetch starts from them
    // again.
    if (served_edit) served_edit(page);
    json changes = json::array();
    for (const auto& change : page.changes) changes.push_back(change_json(change));
    // Fetching changes is what counts as syncing here; uploading does not move this time.
    me->last_synced_at = now_text();
    return {200, json{{"changes", changes}, {"head_seq", page.head_seq}, {"has_more", page.has_more}}};
  }
  if (route("POST", {"changes"})) {
    if (!me) return not_member();
    auto list = caller.payload.find("changes");
    if (list == caller.payload.end() || !list->is_array()) return error(422, "changes must be a list");
    // The whole list is parsed before any change is applied, so one malformed item refuses the
    // batch and leaves the log untouched.
    std::vector<SyncService::StoredChange> batch;
    for (const auto& item : *list) {
      if (!item.is_object()) return error(422, "a change must be an object");
      Members change(item);
      auto record_key = change.text("record_key", failure);
      auto ciphertext = change.b64("ciphertext", failure);
      auto signature = change.b64("signature", failure, 64);
      if (!record_key || !ciphertext || !signature) return failure;
      auto base = item.find("base_seq");
      auto epoch = item.find("epoch");
      if (base == item.end() || !base->is_number_unsigned() || epoch == item.end() ||
          !epoch->is_number_unsigned() || epoch->get<uint64_t>() > UINT32_MAX) {
        return error(422, "base_seq and epoch must be non-negative integers");
      }
      // The sequence number stays 0 until the change is accepted, and the author is the calling
      // member whatever the item says.
      batch.push_back(
          {0, *record_key, epoch->get<uint32_t>(), *ciphertext, *signature, base->get<uint64_t>(), me->id});
    }
    json results = json::array();
    // Each change is judged against the log as the earlier ones left it. Two changes to one record
    // with the same base_seq give an accepted result, then a conflict. The reply is 200 either
    // way, with one result per change in the order sent.
    for (auto& change : batch) {
      auto latest = space->latest.find(change.record_key);
      // Zero means the record has no change yet, so a new record is sent with base_seq 0. If the
      // newest change is seq 7, base_seq 7 is accepted and base_seq 5 conflicts, with change 7
      // returned as current.
      uint64_t current = latest == space->latest.end() ? 0 : space->log[latest->second].seq;
      if (current != change.base_seq) {
        json conflict{{"status", "conflict"}, {"record_key", change.record_key}};
        if (latest != space->latest.end()) conflict["current"] = change_json(space->log[latest->second]);
        results.push_back(conflict);
        continue;
      }
      change.seq = ++space->head;
      space->storage += change.ciphertext.size();
      // The size before the push is the index the change will get. The push comes last because it
      // moves the change, whose key and number are still needed for the result.
      space->latest[change.record_key] = space->log.size();
      results.push_back(json{{"status", "accepted"}, {"record_key", change.record_key}, {"seq", change.seq}});
      space->log.push_back(std::move(change));
    }
    (void)raw_body;
    return {200, json{{"results", results}, {"head_seq", space->head}}};
  }

  // Needs no membership: the device asking to join is normally still outside the space.
  if (route("POST", {"pairings"})) {
    auto name = members.text("device_name", failure);
    auto encryption = members.b64("encryption_public_key", failure, 32);
    if (!name || !encryption) return failure;
    Pairing pairing;
    pairing.id = new_id("pairing");
    pairing.created = now();
    // This copy is what approval later turns into a device entry.
    pairing.candidate = json{{"device_name", *name},
                             {"license_device_id", caller.device_id},
                             {"signing_public_key", caller.signing_public_key},
                             {"encryption_public_key", *encryption}};
    space->pairings.push_back(std::move(pairing));
    return {200, pairing_json(space->pairings.back())};
  }
  if (path.size() >= 2 && path[0] == "pairings") {
    Pairing* pairing = nullptr;
    for (auto& candidate : space->pairings) {
      if (candidate.id == path[1]) pairing = &candidate;
    }
    bool is_candidate = pairing && pairing->candidate["license_device_id"] == caller.device_id;
    // A device that is neither a member nor the candidate gets the same 404 as for an unknown id.
    if (!pairing || (!me && !is_candidate)) return error(404, "pairing not found");
    auto in = [&](std::initializer_list<const char*> statuses) {
      for (const char* status : statuses) {
        if (pairing->status == status) return true;
      }
      return false;
    };
    auto wrong_state = [&] { return error(409, "the pairing is " + pairing->status); };
    if (route("GET", {"pairings", "*"})) return {200, pairing_json(*pairing)};
    if (route("POST", {"pairings", "*", "offer"})) {
      if (!me) return not_member();
      // A device may offer again while nobody answered; the last offer holds.
      if (!in({"requested", "offered"})) return wrong_state();
      auto message = members.b64("message", failure);
      if (!message) return failure;
      // The message is stored and passed on without being interpreted; the two devices run the
      // exchange themselves.
      pairing->offer = json{{"device_name", me->name}, {"message", *message}};
      pairing->status = "offered";
      return {200, pairing_json(*pairing)};
    }
    if (route("POST", {"pairings", "*", "answer"})) {
      // Goes by the device that asked to join, so a member cannot answer in its place.
      if (!is_candidate) return error(403, "only the joining device answers");
      if (!in({"offered"})) return wrong_state();
      auto message = members.b64("message", failure);
      auto mac = members.b64("mac", failure, 32);
      if (!message || !mac) return failure;
      pairing->answer = json{{"message", *message}, {"mac", *mac}};
      pairing->status = "answered";
      return {200, pairing_json(*pairing)};
    }
    if (route("POST", {"pairings", "*", "approve"})) {
      if (!me) return not_member();
      if (!in({"answered"})) return wrong_state();
      auto envelope = members.b64("device_envelope", failure);
      auto mac = members.b64("mac", failure, 32);
      if (!envelope || !mac) return failure;
      pairing->approval = json{{"device_envelope", *envelope}, {"mac", *mac}};
      pairing->status = "approved";
      const auto& candidate = pairing->candidate;
      // Approval and joining are one step: the candidate's next request already finds it a member,
      // with the approver's envelope ready at GET /envelope. The entry is built from the stored
      // candidate, so an earlier edit_pairing shows up here.
      space->devices.push_back({new_id("device"), candidate["license_device_id"], candidate["device_name"],
                                candidate["signing_public_key"], candidate["encryption_public_key"],
                                *envelope, std::nullopt, std::nullopt});
      return {200, pairing_json(*pairing)};
    }
    // Either side may close an open pairing. The reason is checked before the status, so an
    // unknown reason gives 422 even on a finished pairing.
    if (route("POST", {"pairings", "*", "close"})) {
      auto reason = members.text("reason", failure);
      if (!reason) return failure;
      if (*reason != "declined" && *reason != "wrong_code" && *reason != "cancelled") {
        return error(422, "unknown reason " + *reason);
      }
      if (!in({"requested", "offered", "answered"})) return wrong_state();
      pairing->status = "closed";
      pairing->closed_reason = *reason;
      return {200, pairing_json(*pairing)};
    }
  }
  return error(404, "no such endpoint");
}

SyncService::SyncService() : SyncService(Options{}) {}

SyncService::SyncService(Options options) : state_(std::make_unique<State>()) {
  // Needed before the random and signing calls. It returns 1 when the library is already
  // initialized, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unusable");
  state_->options = options;
  // The handler holds a bare pointer to the state, so it must not outlive it.
  server_.set_handler(
      [state = state_.get()](const RecordedRequest& request) { return state->handle(request); });
}

// Takes the handler away while the state it points to still exists.
SyncService::~SyncService() { server_.set_handler(nullptr); }

std::string SyncService::base_url() const { return server_.base_url(); }

// Answers a request without the HTTPS server, through the same path and with the same side effects
// as one that came over the network.
std::optional<ScriptedReply> SyncService::answer(const RecordedRequest& request) {
  return state_->handle(request);
}

void SyncService::register_device(const std::string& transaction_id, const std::string& device_id,
                                  const DevicePublicKey& key) {
  std::lock_guard lock(state_->mutex);
  // Registering the same pair again replaces its key; later requests must verify against the new
  // one.
  state_->accounts[{transaction_id, device_id}] = key;
}

// The path is written as it follows the common prefix, for example "/changes". Replies queue up,
// so two calls answer the next two matching requests in the order given.
void SyncService::fail_next(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->faults[method + " " + path].push_back(std::move(reply));
}

// Unlike fail_next, lets the request take effect and replaces only its reply.
void SyncService::fail_after(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->lost_replies[method + " " + path].push_back(std::move(reply));
}

void SyncService::slow_next(const std::string& method, const std::string& path,
                            std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->slow_replies[method + " " + path].push_back(delay);
}

void SyncService::close_after(const std::string& method, const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->closings.insert(method + " " + path);
}

// Hands the pairing to the callback as JSON and reads the result back. The id and creation time
// are not taken over, and an unknown account or pairing is left without a call. The callback runs
// under the mutex and must not use the service.
void SyncService::edit_pairing(const std::string& transaction_id, const std::string& pairing_id,
                               const std::function<void(nlohmann::ordered_json&)>& edit) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->spaces.find(transaction_id);
  if (found == state_->spaces.end()) return;
  for (auto& pairing : found->second.pairings) {
    if (pairing.id != pairing_id) continue;
    auto edited = State::pairing_json(pairing);
    edit(edited);
    auto optional_member = [&](const char* key) -> std::optional<json> {
      auto member = edited.find(key);
      if (member == edited.end()) return std::nullopt;
      return *member;
    };
    // Status and candidate keep their old value if the edit removed them, while an optional member
    // that was removed is cleared.
    pairing.status = edited.value("status", pairing.status);
    pairing.candidate = edited.value("candidate", pairing.candidate);
    pairing.offer = optional_member("offer");
    pairing.answer = optional_member("answer");
    pairing.approval = optional_member("approval");
    auto reason = optional_member("closed_reason");
    pairing.closed_reason =
        reason && reason->is_string() ? std::optional(reason->get<std::string>()) : std::nullopt;
  }
}

void SyncService::set_unavailable(bool unavailable) {
  std::lock_guard lock(state_->mutex);
  // Nothing stored is touched, so the service carries on where it was once it is available again.
  state_->unavailable = unavailable;
}

void SyncService::advance_clock(std::chrono::seconds by) {
  std::lock_guard lock(state_->mutex);
  // Calls add up. Moving past pairing_lifetime makes open pairings expire the next time they are
  // looked at.
  state_->clock_offset += by;
}

void SyncService::drop_recovery_signature(const std::string& transaction_id) {
  std::lock_guard lock(state_->mutex);
  if (auto found = state_->spaces.find(transaction_id); found != state_->spaces.end()) {
    found->second.recovery_envelope_signature.reset();
  }
}

// Appends a copy of an old change under a new sequence number, with its epoch, ciphertext,
// signature and base_seq unchanged. Returns the new number, or 0 if the log has no such change.
// changes() releases the mutex before append() takes it; holding it across both would deadlock.
uint64_t SyncService::replay(const std::string& transaction_id, uint64_t seq) {
  std::optional<StoredChange> found;
  for (const auto& change : changes(transaction_id)) {
    if (change.seq == seq) found = change;
  }
  return found ? append(transaction_id, std::move(*found)) : 0;
}

// Bypasses the checks of POST /changes: base_seq is not compared, and the change becomes the
// record's newest whatever it holds. Any seq it came with is overwritten.
uint64_t SyncService::append(const std::string& transaction_id, StoredChange change) {
  std::lock_guard lock(state_->mutex);
  auto& space = state_->spaces[transaction_id];
  change.seq = ++space.head;
  space.latest[change.record_key] = space.log.size();
  space.log.push_back(std::move(change));
  return space.head;
}

void SyncService::edit_served(std::function<void(ServedPage&)> edit) {
  std::lock_guard lock(state_->mutex);
  state_->served_edit = std::move(edit);
}

void SyncService::drop(const std::string& transaction_id, uint64_t seq) {
  std::lock_guard lock(state_->mutex);
  auto& space = state_->spaces[transaction_id];
  std::erase_if(space.log, [&](const StoredChange& change) { return change.seq == seq; });
  // Removing an entry shifts the positions after it, so the index is rebuilt from the start, later
  // entries overwriting earlier ones. Dropping 2 from 1, 2, 3 leaves 1 and 3 with the head still
  // 3, and an older change of that record becomes its newest again.
  space.latest.clear();
  for (size_t i = 0; i < space.log.size(); ++i) space.latest[space.log[i].record_key] = i;
}

// Returns a copy made under the lock, so a test can walk it while requests go on. An unknown
// account gives an empty list.
std::vector<SyncService::StoredChange> SyncService::changes(const std::string& transaction_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->spaces.find(transaction_id);
  return found == state_->spaces.end() ? std::vector<StoredChange>() : found->second.log;
}

std::vector<SyncService::StoredDevice> SyncService::devices(const std::string& transaction_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->spaces.find(transaction_id);
  return found == state_->spaces.end() ? std::vector<StoredDevice>() : found->second.devices;
}

std::optional<std::string> SyncService::space_id(const std::string& transaction_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->spaces.find(transaction_id);
  if (found == state_->spaces.end()) return std::nullopt;
  return found->second.id;
}

uint64_t SyncService::head_seq(const std::string& transaction_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->spaces.find(transaction_id);
  return found == state_->spaces.end() ? 0 : found->second.head;
}

std::optional<std::string> SyncService::pairing_status(const std::string& transaction_id,
                                                       const std::string& pairing_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->spaces.find(transaction_id);
  if (found == state_->spaces.end()) return std::nullopt;
  // Expires first, so a test sees the effect of advance_clock without sending a request.
  state_->expire(found->second);
  for (const auto& pairing : found->second.pairings) {
    if (pairing.id == pairing_id) return pairing.status;
  }
  return std::nullopt;
}

// Lists the requests refused with 401, each as method, endpoint and reason, such as "POST
// /changes: nonce reused". Errors from dispatch are not included.
std::vector<std::string> SyncService::rejections() const {
  std::lock_guard lock(state_->mutex);
  return state_->rejections;
}

}  // namespace tavrin_testing
