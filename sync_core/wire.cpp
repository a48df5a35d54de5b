/*
 * Turns JSON reply bodies into typed records, and holds the push body writer and the small views
 * derived from a space. read_reply for each listed type calls read_document, which parses the body
 * into a tree of nodes, hands the root to that record's reading function, and turns a failure's
 * offset into a line and column. Reading functions gather the known members of an object first,
 * then convert them one at a time, and stop at the first failure. The tree lives only during that
 * call, so records own copies of what they take from it.
 */
#include "sync_core/wire.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <set>

#include "sync_core/wire_base64.h"
#include "sync_core/wire_json.h"

namespace tavrin_sync_core::api {

namespace {

using reader::Failure;
using reader::Node;
template <typename T>
using R = std::expected<T, Failure>;

// The offset is a position in the reply body. It stays a plain offset until read_document, the one
// place here that has the body at hand to work out line and column.
std::unexpected<Failure> fail(std::string message, size_t offset) {
  return std::unexpected(Failure{std::move(message), offset});
}
std::unexpected<Failure> wrong_type(const Node& node, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", reader::unexpected(node), expected), node.end);
}

// An object's known members, found once each.
class Members {
 public:
  // known must list each name that is later asked for. A name left out is dropped here, and
  // required() would then report a member as missing although the body has it.
  static R<Members> of(const Node& node, std::string_view expected,
                       std::initializer_list<std::string_view> known) {
    if (node.type != Node::Type::Object) return wrong_type(node, expected);
    Members members(node);
    std::set<std::string_view> seen;
    for (size_t i = 0; i < node.members.size(); ++i) {
      const auto& [key, value] = node.members[i];
      // Duplicates are checked among all keys, unknown ones included, and before any value is
      // converted. key_ends runs parallel to members, which lets the message point at the second
      // of the two keys instead of at the end of the object.
      if (!seen.insert(key).second) return fail(fmt::format("duplicate field `{}`", key), node.key_ends[i]);
      for (auto name : known) {
        if (name == key) members.found_.emplace_back(name, &value);
      }
    }
    return members;
  }

  const Node* find(std::string_view key) const {
    for (const auto& [name, value] : found_) {
      if (name == key) return value;
    }
    return nullptr;
  }

  // A required member read with `read`.
  template <typename Read>
  auto required(std::string_view key, Read read) const -> decltype(read(std::declval<const Node&>())) {
    const Node* value = find(key);
    // A missing member is placed at the end of the object, the point where it is known to be
    // absent. A null counts as present and goes on to read, which decides whether to take it.
    if (value == nullptr) return fail(fmt::format("missing field `{}`", key), node_->end);
    return read(*value);
  }

  // An optional member: absent or null is none.
  template <typename Read>
  auto optional(std::string_view key, Read read) const
      -> R<std::optional<typename decltype(read(std::declval<const Node&>()))::value_type>> {
    using T = typename decltype(read(std::declval<const Node&>()))::value_type;
    const Node* value = find(key);
    if (value == nullptr || value->type == Node::Type::Null) return std::optional<T>();
    auto read_value = read(*value);
    if (!read_value) return std::unexpected(read_value.error());
    return std::optional<T>(std::move(*read_value));
  }

 private:
  explicit Members(const Node& node) : node_(&node) {}
  const Node* node_;
  // Holds pointers into the node, so a Members must not outlive the tree it was made from.
  std::vector<std::pair<std::string_view, const Node*>> found_;
};

R<std::string> text(const Node& node) {
  if (node.type != Node::Type::String) return wrong_type(node, "a string");
  return node.text;
}

R<bool> boolean(const Node& node) {
  if (node.type != Node::Type::Bool) return wrong_type(node, "a boolean");
  return node.boolean;
}

// Wrong type and wrong value are told apart: 1.5 and 1e3 are not integers and fail as a type,
// while -1 and numbers too large for U are integers and fail as a value.
template <typename U>
R<U> unsigned_number(const Node& node, std::string_view name) {
  if (node.type != Node::Type::Number) return wrong_type(node, name);
  if (!node.integer) return wrong_type(node, name);
  uint64_t value = 0;
  const char* first = node.text.data();
  const char* last = first + node.text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  // Parsing into 64 bits first lets one check serve both widths: 4294967296 parses and is then
  // above the u32 limit, whereas 18446744073709551616 already overflows in from_chars. A leading
  // minus is refused even for -0.
  if (node.text.front() == '-' || ec != std::errc() || end != last || value > std::numeric_limits<U>::max()) {
    return fail(fmt::format("invalid value: integer `{}`, expected {}", node.text, name), node.end);
  }
  return static_cast<U>(value);
}

R<uint64_t> u64(const Node& node) { return unsigned_number<uint64_t>(node, "u64"); }
R<uint32_t> u32(const Node& node) { return unsigned_number<uint32_t>(node, "u32"); }

R<Bytes> bytes(const Node& node) {
  if (node.type != Node::Type::String) return wrong_type(node, "a base64 string");
  auto decoded = b64_decode(node.text);
  if (!decoded) return fail(decoded.error(), node.end);
  return std::move(*decoded);
}

// A string as it stands, or a number's decimal text.
R<std::string> id_string(const Node& node) {
  if (node.type == Node::Type::String) return node.text;
  if (node.type == Node::Type::Number) {
    if (node.integer) {
      // Printed the way the reader holds it: "-0" reads as 0.
      int64_t signed_value = 0;
      uint64_t unsigned_value = 0;
      const char* first = node.text.data();
      const char* last = first + node.text.size();
      // The signed attempt comes first because it handles negatives and turns -0 into 0. Values
      // above 9223372036854775807 overflow it and go to the unsigned attempt, so
      // 18446744073709551615 still gets printed whole.
      if (auto [end, ec] = std::from_chars(first, last, signed_value); ec == std::errc() && end == last) {
        return std::to_string(signed_value);
      }
      if (auto [end, ec] = std::from_chars(first, last, unsigned_value); ec == std::errc() && end == last) {
        return std::to_string(unsigned_value);
      }
    }
    return node.text;
  }
  return fail("expected an id, got " + reader::compact(node), node.end);
}

template <typename Read>
auto list(const Node& node, Read read) -> R<std::vector<typename decltype(read(node))::value_type>> {
  using T = typename decltype(read(node))::value_type;
  if (node.type != Node::Type::Array) return wrong_type(node, "a sequence");
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto value = read(item);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// Compares names exactly, so `Closed` does not match `closed`. The list for the error message
// grows during the search, and is complete only when the loop ends without a match.
template <typename E, size_t N>
R<E> variant(const Node& node, const std::array<std::pair<std::string_view, E>, N>& variants) {
  if (node.type != Node::Type::String) return wrong_type(node, "variant identifier");
  std::string names;
  for (const auto& [name, value] : variants) {
    if (name == node.text) return value;
    names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", node.text, names), node.end);
}

// Serves both directions: variant() looks up by name and text_of() by value. The size must equal
// the number of entries; a larger one would leave pairs with an empty name, which an empty string
// in a reply would match.
constexpr std::array<std::pair<std::string_view, PairingStatus>, 6> PAIRING_STATUSES{{
    {"requested", PairingStatus::Requested},
    {"offered", PairingStatus::Offered},
    {"answered", PairingStatus::Answered},
    {"approved", PairingStatus::Approved},
    {"closed", PairingStatus::Closed},
    {"expired", PairingStatus::Expired},
}};
constexpr std::array<std::pair<std::string_view, ClosedReason>, 3> CLOSED_REASONS{{
    {"declined", ClosedReason::Declined},
    {"wrong_code", ClosedReason::WrongCode},
    {"cancelled", ClosedReason::Cancelled},
}};

// Unwraps each member read, returning the first failure.
#define TRY(target, expression)                        \
  do {                                                 \
    auto tried = (expression);                         \
    if (!tried) return std::unexpected(tried.error()); \
    target = std::move(*tried);                        \
  } while (false)

// Declares a variable in the caller's scope, so it cannot be wrapped in a block as TRY is, and two
// uses in one scope need different names. The name list comes through __VA_ARGS__ because the
// preprocessor splits a braced list at its commas.
#define MEMBERS(name, node, expected, ...)                         \
  auto name##_found = Members::of(node, expected, __VA_ARGS__);    \
  if (!name##_found) return std::unexpected(name##_found.error()); \
  const Members& name = *name##_found

R<MeWire> me_wire(const Node& node) {
  MEMBERS(m, node, "struct MeWire", {"license_device_id", "sync_device_id"});
  MeWire out;
  TRY(out.license_device_id, m.required("license_device_id", id_string));
  TRY(out.sync_device_id, m.optional("sync_device_id", text));
  return out;
}

// The order of the TRY lines decides which problem is reported when several members are wrong; the
// order of members in the body plays no part, apart from duplicates, which are found earlier.
R<DeviceWire> device_wire(const Node& node) {
  MEMBERS(m, node, "struct DeviceWire",
          {"id", "license_device_id", "name", "signing_public_key", "encryption_public_key", "last_synced_at",
           "removed_at"});
  DeviceWire out;
  TRY(out.id, m.required("id", text));
  TRY(out.license_device_id, m.required("license_device_id", id_string));
  TRY(out.name, m.required("name", text));
  TRY(out.signing_public_key, m.required("signing_public_key", bytes));
  TRY(out.encryption_public_key, m.required("encryption_public_key", bytes));
  TRY(out.last_synced_at, m.optional("last_synced_at", text));
  TRY(out.removed_at, m.optional("removed_at", text));
  return out;
}

R<CandidateWire> candidate_wire(const Node& node) {
  MEMBERS(m, node, "struct CandidateWire",
          {"device_name", "license_device_id", "signing_public_key", "encryption_public_key"});
  CandidateWire out;
  TRY(out.license_device_id, m.required("license_device_id", id_string));
  TRY(out.device_name, m.required("device_name", text));
  TRY(out.signing_public_key, m.required("signing_public_key", bytes));
  TRY(out.encryption_public_key, m.required("encryption_public_key", bytes));
  return out;
}

R<OfferWire> offer_wire(const Node& node) {
  MEMBERS(m, node, "struct OfferWire", {"device_name", "message"});
  OfferWire out;
  TRY(out.device_name, m.required("device_name", text));
  TRY(out.message, m.required("message", bytes));
  return out;
}

R<AnswerWire> answer_wire(const Node& node) {
  MEMBERS(m, node, "struct AnswerWire", {"message", "mac"});
  AnswerWire out;
  TRY(out.message, m.required("message", bytes));
  TRY(out.mac, m.required("mac", bytes));
  return out;
}

R<ApprovalWire> approval_wire(const Node& node) {
  MEMBERS(m, node, "struct ApprovalWire", {"device_envelope", "mac"});
  ApprovalWire out;
  TRY(out.device_envelope, m.required("device_envelope", bytes));
  TRY(out.mac, m.required("mac", bytes));
  return out;
}

R<PairingStatus> pairing_status(const Node& node) { return variant(node, PAIRING_STATUSES); }
R<ClosedReason> closed_reason(const Node& node) { return variant(node, CLOSED_REASONS); }

// offer, answer and approval are read independently of status, so code that uses one has to test
// that it is present rather than infer it from the status.
R<PairingWire> pairing_wire(const Node& node) {
  MEMBERS(m, node, "struct PairingWire",
          {"pairing_id", "status", "candidate", "offer", "answer", "approval", "closed_reason"});
  PairingWire out;
  TRY(out.pairing_id, m.required("pairing_id", text));
  TRY(out.status, m.required("status", pairing_status));
  TRY(out.candidate, m.required("candidate", candidate_wire));
  TRY(out.offer, m.optional("offer", offer_wire));
  TRY(out.answer, m.optional("answer", answer_wire));
  TRY(out.approval, m.optional("approval", approval_wire));
  TRY(out.closed_reason, m.optional("closed_reason", closed_reason));
  return out;
}

R<SpaceWire> space_wire(const Node& node) {
  MEMBERS(m, node, "struct SpaceWire",
          {"space_id", "head_seq", "storage_bytes", "devices", "me", "join_requests"});
  SpaceWire out;
  TRY(out.space_id, m.required("space_id", text));
  TRY(out.head_seq, m.required("head_seq", u64));
  TRY(out.storage_bytes, m.required("storage_bytes", u64));
  TRY(out.devices, m.required("devices", [](const Node& n) { return list(n, device_wire); }));
  TRY(out.me, m.required("me", me_wire));
  // Absent reads as no requests; null is not a list.
  if (m.find("join_requests") != nullptr) {
    // optional() would take null as absent, so presence is tested with find() and the value goes
    // straight to list(), which refuses null.
    TRY(out.join_requests, list(*m.find("join_requests"), pairing_wire));
  }
  return out;
}

// Used for the items of a page and also for the current change nested in a push conflict. epoch is
// limited to 32 bits, while the seq values use the full 64.
R<ChangeWire> change_wire(const Node& node) {
  MEMBERS(m, node, "struct ChangeWire",
          {"seq", "record_key", "epoch", "ciphertext", "signature", "base_seq", "author_sync_device_id"});
  ChangeWire out;
  TRY(out.seq, m.required("seq", u64));
  TRY(out.record_key, m.required("record_key", text));
  TRY(out.epoch, m.required("epoch", u32));
  TRY(out.ciphertext, m.required("ciphertext", bytes));
  TRY(out.signature, m.required("signature", bytes));
  TRY(out.base_seq, m.required("base_seq", u64));
  TRY(out.author_sync_device_id, m.required("author_sync_device_id", text));
  return out;
}

R<ChangesPage> changes_page(const Node& node) {
  MEMBERS(m, node, "struct ChangesPage", {"changes", "head_seq", "has_more"});
  ChangesPage out;
  TRY(out.changes, m.required("changes", [](const Node& n) { return list(n, change_wire); }));
  TRY(out.head_seq, m.required("head_seq", u64));
  TRY(out.has_more, m.required("has_more", boolean));
  return out;
}

// The tag is read first, wherever it stands; the rest of the object is then
// read as that variant.
R<PushResult> push_result(const Node& node) {
  // This pass looks for the tag alone, but it also confirms that the node is an object without
  // duplicate keys. The later MEMBERS calls on the same node therefore cannot fail, and serve to
  // gather the members of the chosen variant.
  MEMBERS(tagged, node, "internally tagged enum PushResult", {"status"});
  PushResult out;
  std::string status;
  TRY(status, tagged.required("status", text));
  if (status == "accepted") {
    MEMBERS(m, node, "struct variant PushResult::Accepted", {"record_key", "seq"});
    out.kind = PushResult::Kind::Accepted;
    TRY(out.record_key, m.required("record_key", text));
    TRY(out.seq, m.required("seq", u64));
  } else if (status == "conflict") {
    MEMBERS(m, node, "struct variant PushResult::Conflict", {"record_key", "current"});
    out.kind = PushResult::Kind::Conflict;
    TRY(out.record_key, m.required("record_key", text));
    TRY(out.current, m.optional("current", change_wire));
  } else {
    const Node* tag = tagged.find("status");
    return fail(fmt::format("unknown variant `{}`, expected `accepted` or `conflict`", status), tag->end);
  }
  return out;
}

R<PushResponse> push_response(const Node& node) {
  MEMBERS(m, node, "struct PushResponse", {"results", "head_seq"});
  PushResponse out;
  TRY(out.results, m.required("results", [](const Node& n) { return list(n, push_result); }));
  TRY(out.head_seq, m.required("head_seq", u64));
  return out;
}

R<EnvelopeWire> envelope_wire(const Node& node) {
  MEMBERS(m, node, "struct EnvelopeWire", {"sealed_key"});
  EnvelopeWire out;
  TRY(out.sealed_key, m.required("sealed_key", bytes));
  return out;
}

R<RecoveryEnvelopeWire> recovery_envelope_wire(const Node& node) {
  MEMBERS(m, node, "struct RecoveryEnvelopeWire", {"sealed_key", "signature"});
  RecoveryEnvelopeWire out;
  TRY(out.sealed_key, m.required("sealed_key", bytes));
  // The member must be there; null says the envelope carries no signature.
  TRY(out.signature, m.required("signature", [](const Node& n) -> R<std::optional<Bytes>> {
    // required() passes null through to this function, which is how the member can be mandatory
    // and still empty. optional() would let a reply without it pass as unsigned.
    if (n.type == Node::Type::Null) return std::optional<Bytes>();
    auto value = bytes(n);
    if (!value) return std::unexpected(value.error());
    return std::optional<Bytes>(std::move(*value));
  }));
  return out;
}

R<AnyDocument> any_document(const Node&) { return AnyDocument{}; }

// Failures carry offsets into body, so parse and describe must be given the same text. Syntax
// errors come from parse and win over any error in the record's shape, since no member is read
// from a body that did not parse.
template <typename T, typename Read>
std::expected<T, std::string> read_document(std::string_view body, Read read) {
  auto node = reader::parse(body);
  if (!node) return std::unexpected(reader::describe(node.error(), body));
  auto value = read(*node);
  if (!value) return std::unexpected(reader::describe(value.error(), body));
  return std::move(*value);
}

}  // namespace

std::string_view text_of(PairingStatus status) {
  for (const auto& [name, value] : PAIRING_STATUSES) {
    if (value == status) return name;
  }
  return "requested";
}

std::string_view text_of(ClosedReason reason) {
  for (const auto& [name, value] : CLOSED_REASONS) {
    if (value == reason) return name;
  }
  return "declined";
}

// ordered_json keeps insertion order, so these assignments fix the order of members in the dumped
// text. Sorting them or adding one in between changes that text.
nlohmann::ordered_json PushChange::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["record_key"] = record_key;
  out["base_seq"] = base_seq;
  out["epoch"] = epoch;
  out["ciphertext"] = b64_encode(ciphertext);
  out["signature"] = b64_encode(signature);
  return out;
}

#define READER(T, read)                                                \
  template <>                                                          \
  std::expected<T, std::string> read_reply<T>(std::string_view body) { \
    return read_document<T>(body, read);                               \
  }
READER(SpaceWire, space_wire)
READER(MeWire, me_wire)
READER(DeviceWire, device_wire)
READER(PairingWire, pairing_wire)
READER(ChangeWire, change_wire)
READER(ChangesPage, changes_page)
READER(PushResult, push_result)
READER(PushResponse, push_response)
READER(EnvelopeWire, envelope_wire)
READER(RecoveryEnvelopeWire, recovery_envelope_wire)
READER(AnyDocument, any_document)
#undef READER

std::map<std::string, Bytes> authors(const SpaceWire& space) {
  std::map<std::string, Bytes> out;
  // Assignment lets a later device with the same id replace an earlier one: d1 with Bytes{1} and
  // then Bytes{3} ends as Bytes{3}. Removed devices stay in, so their key can still be looked up.
  for (const auto& device : space.devices) out[device.id] = device.signing_public_key;
  return out;
}

std::vector<SyncDevice> sync_devices(const SpaceWire& space) {
  std::vector<SyncDevice> out;
  for (const auto& device : space.devices) {
    // The id is tested for presence before it is compared; while this device is not enrolled, no
    // entry is marked as this one.
    out.push_back({device.id, device.license_device_id, device.name, device.last_synced_at, device.removed_at,
                   space.me.sync_device_id && *space.me.sync_device_id == device.id});
  }
  return out;
}

std::vector<JoinRequest> join_requests(const SpaceWire& space) {
  std::vector<JoinRequest> out;
  // Each listed pairing is carried over in order, whatever its status.
  for (const auto& pairing : space.join_requests)
    out.push_back({pairing.pairing_id, pairing.candidate.device_name});
  return out;
}

}  // namespace tavrin_sync_core::api

namespace tavrin_sync_core::engine {

std::expected<std::string, SyncError> enrolled_device_id(const api::SpaceWire& space) {
  if (space.me.sync_device_id) return *space.me.sync_device_id;
  // An absent and a null sync_device_id in the reply both end up as this error.
  return std::unexpected(SyncError::unexpected_data("the server did not enroll this device"));
}

}  // namespace tavrin_sync_core::engine
