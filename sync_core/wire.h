#pragma once
// The JSON the sync engine exchanges with the sync service: the records of
// every reply, read strictly (required members, no repeats, exact number
// widths, canonical base64, only white space after the document, unknown
// members skipped), and the records the engine writes.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/error.h"

namespace tavrin_sync_core::api {

using Bytes = std::vector<unsigned char>;

struct MeWire {
  std::string license_device_id;
  std::optional<std::string> sync_device_id;
  bool operator==(const MeWire&) const = default;
};

struct DeviceWire {
  std::string id;
  std::string license_device_id;
  std::string name;
  Bytes signing_public_key;
  Bytes encryption_public_key;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> removed_at;
  bool operator==(const DeviceWire&) const = default;
};

enum class PairingStatus { Requested, Offered, Answered, Approved, Closed, Expired };
enum class ClosedReason { Declined, WrongCode, Cancelled };

std::string_view text_of(PairingStatus status);
std::string_view text_of(ClosedReason reason);

struct CandidateWire {
  std::string device_name;
  std::string license_device_id;
  Bytes signing_public_key;
  Bytes encryption_public_key;
  bool operator==(const CandidateWire&) const = default;
};

struct OfferWire {
  std::string device_name;
  Bytes message;
  bool operator==(const OfferWire&) const = default;
};

struct AnswerWire {
  Bytes message;
  Bytes mac;
  bool operator==(const AnswerWire&) const = default;
};

struct ApprovalWire {
  Bytes device_envelope;
  Bytes mac;
  bool operator==(const ApprovalWire&) const = default;
};

struct PairingWire {
  std::string pairing_id;
  PairingStatus status = PairingStatus::Requested;
  CandidateWire candidate;
  std::optional<OfferWire> offer;
  std::optional<AnswerWire> answer;
  std::optional<ApprovalWire> approval;
  std::optional<ClosedReason> closed_reason;
  bool operator==(const PairingWire&) const = default;
};

struct SpaceWire {
  std::string space_id;
  uint64_t head_seq = 0;
  uint64_t storage_bytes = 0;
  std::vector<DeviceWire> devices;
  MeWire me;
  std::vector<PairingWire> join_requests;
  bool operator==(const SpaceWire&) const = default;
};

struct ChangeWire {
  uint64_t seq = 0;
  std::string record_key;
  uint32_t epoch = 0;
  Bytes ciphertext;
  Bytes signature;
  uint64_t base_seq = 0;
  std::string author_sync_device_id;
  bool operator==(const ChangeWire&) const = default;
};

struct ChangesPage {
  std::vector<ChangeWire> changes;
  uint64_t head_seq = 0;
  bool has_more = false;
  bool operator==(const ChangesPage&) const = default;
};

struct PushResult {
  enum class Kind { Accepted, Conflict };
  Kind kind = Kind::Accepted;
  std::string record_key;
  uint64_t seq = 0;                   // Accepted
  std::optional<ChangeWire> current;  // Conflict
  bool operator==(const PushResult&) const = default;
};

struct PushResponse {
  std::vector<PushResult> results;
  uint64_t head_seq = 0;
  bool operator==(const PushResponse&) const = default;
};

struct EnvelopeWire {
  Bytes sealed_key;
  bool operator==(const EnvelopeWire&) const = default;
};

struct RecoveryEnvelopeWire {
  Bytes sealed_key;
  std::optional<Bytes> signature;
  bool operator==(const RecoveryEnvelopeWire&) const = default;
};

// Any JSON document, read and dropped (the reply of starting over).
struct AnyDocument {
  bool operator==(const AnyDocument&) const = default;
};

struct PushChange {
  std::string record_key;
  uint64_t base_seq = 0;
  uint32_t epoch = 0;
  Bytes ciphertext;
  Bytes signature;

  nlohmann::ordered_json to_json() const;
};

// Reads a whole reply body as the record; the error is the reader's
// description with the position where reading stopped.
template <typename T>
std::expected<T, std::string> read_reply(std::string_view body);

// What the engine derives from replies for the pass and the interface.
std::map<std::string, Bytes> authors(const SpaceWire& space);

struct SyncDevice {
  std::string id;
  std::string license_device_id;
  std::string name;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> removed_at;
  bool is_this_device = false;
  bool operator==(const SyncDevice&) const = default;
};
std::vector<SyncDevice> sync_devices(const SpaceWire& space);

struct JoinRequest {
  std::string pairing_id;
  std::string device_name;
  bool operator==(const JoinRequest&) const = default;
};
std::vector<JoinRequest> join_requests(const SpaceWire& space);

}  // namespace tavrin_sync_core::api

namespace tavrin_sync_core::engine {

// The id this device has in the space, or "the server did not enroll this device".
std::expected<std::string, SyncError> enrolled_device_id(const api::SpaceWire& space);

}  // namespace tavrin_sync_core::engine
