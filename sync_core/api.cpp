/*
 * Turns an endpoint call into one signed HTTP exchange and the reply into a typed record. An
 * endpoint method builds a path and a JSON object and hands both to call, which has exchange sign
 * and send them and then parses the body that comes back. The members travel in the body of a POST
 * and in the query of other methods. A failed status becomes a server error with the service's own
 * text where it gave one, but a bare 404 becomes Unavailable, a difference that space relies on.
 */
#include "sync_core/api.h"

#include <fmt/format.h>

#include "core/support/request_json.h"
#include "core/support/unicode.h"
#include "sync_core/proof.h"
#include "sync_core/wire_json.h"

namespace tavrin_sync_core::api {

namespace unicode = tavrin_core::support::unicode;
using json = nlohmann::ordered_json;

namespace {

// exchange adds members by name, which nlohmann::json answers with an exception on an array, a
// string or a number, so anything but an object becomes {}.
json members_or_empty(const json& given) { return given.is_object() ? given : json::object(); }

// Service identifiers go into a path as one encoded segment, so no id can
// reach another endpoint or change what the signature covers.
std::string segment(std::string_view id) { return percent_encode(id); }

// An error body is read only up to this size, and its text kept only up to
// the text limit: it is stored on every row of a refused batch.
constexpr size_t ERROR_BODY_LIMIT = 1 << 20;
constexpr size_t ERROR_TEXT_LIMIT = 4096;

// Cuts at a character boundary by stepping back over UTF-8 continuation bytes (10xxxxxx). With a
// three-byte character at bytes 4095 to 4097, the cut moves from 4096 to 4095 and the character is
// dropped whole. The ellipsis comes on top, so the result can pass the limit by its three bytes.
std::string bounded(std::string text) {
  if (text.size() <= ERROR_TEXT_LIMIT) return text;
  size_t cut = ERROR_TEXT_LIMIT;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

// The "error" text of a JSON object body, if it has one.
std::optional<std::string> error_text(std::string_view body) {
  // Tested before the parse, so that an oversized body costs no parsing; it then counts as a body
  // without an error text.
  if (body.size() > ERROR_BODY_LIMIT) return std::nullopt;
  auto node = reader::parse(body);
  if (!node || node->type != reader::Node::Type::Object) return std::nullopt;
  for (auto& [name, value] : node->members) {
    if (name == "error") {
      if (value.type != reader::Node::Type::String) return std::nullopt;
      return bounded(std::move(value.text));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string compact_json(const json& value) {
  return tavrin_core::support::request_json::compact_text(value);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // Unsigned, so that a byte from 0x80 up formats as two hex digits and not as a negative number:
  // "é" becomes %C3%A9, and "a/b" becomes a%2Fb.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string query_string(const json& map) {
  std::string out;
  for (const auto& [key, value] : map.items()) {
    if (!out.empty()) out += '&';
    // Strings go in without their JSON quotes, other values in their JSON form: [1,2] becomes
    // %5B1%2C2%5D. The replace handler keeps dump from throwing on invalid UTF-8.
    std::string text = value.is_string() ? value.get<std::string>()
                                         : value.dump(-1, ' ', false, json::error_handler_t::replace);
    out += percent_encode(key) + "=" + percent_encode(text);
  }
  return out;
}

Api::Api(std::shared_ptr<HttpTransport> transport, std::shared_ptr<RequestSigner> signer)
    : transport_(std::move(transport)), signer_(std::move(signer)) {}

std::expected<std::string, SyncError> Api::exchange(std::string_view method, std::string_view path,
                                                    json map) {
  std::string full_path = std::string(PREFIX) + std::string(path);
  // Taken before the two ids below go in, so the hash covers the caller's members alone. The
  // signed path likewise has the prefix but not the query.
  std::string hash = proof::payload_hash(map);
  auto signed_request = signer_->sign_request(method, full_path, hash);
  if (!signed_request) return std::unexpected(SyncError::from(signed_request.error()));
  map["transaction_id"] = signed_request->transaction_id;
  map["device_id"] = signed_request->device_id;

  HttpRequest request;
  request.method = std::string(method);
  request.headers = signed_request->headers;
  request.headers.push_back({"Accept", "application/json"});
  if (method == "POST") {
    request.headers.push_back({"Content-Type", "application/json"});
    request.path = full_path;
    request.body = compact_json(map);
  } else {
    request.path = full_path + "?" + query_string(map);
  }

  auto response = transport_->send(request);
  if (!response) return std::unexpected(SyncError::from(response.error()));
  uint16_t status = response->status;
  if (status >= 200 && status <= 299) return std::move(response->body);
  auto text = error_text(response->body);
  if (status == 404) {
    if (!text || unicode::equals_ignoring_ascii_case(*text, "not found")) {
      return std::unexpected(SyncError::of(SyncError::Kind::Unavailable));
    }
    return std::unexpected(SyncError::server(*text, status));
  }
  if (text) return std::unexpected(SyncError::server(*text, status));
  // Four bytes past the limit are kept so that bounded can still tell that the text was too long:
  // 5000 ASCII bytes give 4100 here, which it cuts to 4096 and marks with the ellipsis.
  std::string_view head(response->body);
  return std::unexpected(
      SyncError::server(bounded(unicode::lossy_utf8(head.substr(0, ERROR_TEXT_LIMIT + 4))), status));
}

std::expected<std::optional<SpaceWire>, SyncError> Api::space() {
  auto space = call<SpaceWire>("GET", "/space", json::object());
  if (space) return std::optional<SpaceWire>(std::move(*space));
  // The kind is tested as well as the status: a bare 404 arrives as Unavailable and must stay an
  // error, not pass for an account without a space.
  if (space.error().kind == SyncError::Kind::Server && space.error().status == 404) {
    return std::optional<SpaceWire>();
  }
  return std::unexpected(space.error());
}

std::expected<SpaceWire, SyncError> Api::create_space(const json& members) {
  return call<SpaceWire>("POST", "/space", members_or_empty(members));
}

std::expected<void, SyncError> Api::delete_space(std::string_view device_name) {
  json map = json::object();
  map["device_name"] = std::string(device_name);
  // The reply's contents are dropped, but it is still read, so one that read_reply refuses fails
  // the call.
  auto done = call<AnyDocument>("DELETE", "/space", std::move(map));
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<SpaceWire, SyncError> Api::remove_device(std::string_view device_id) {
  return call<SpaceWire>("DELETE", "/devices/" + segment(device_id), json::object());
}

std::expected<SpaceWire, SyncError> Api::recover(const json& members) {
  return call<SpaceWire>("POST", "/devices/recover", members_or_empty(members));
}

std::expected<SpaceWire, SyncError> Api::replace_recovery_key(const json& members) {
  return call<SpaceWire>("POST", "/recovery-key", members_or_empty(members));
}

std::expected<EnvelopeWire, SyncError> Api::envelope() {
  return call<EnvelopeWire>("GET", "/envelope", json::object());
}

std::expected<RecoveryEnvelopeWire, SyncError> Api::recovery_envelope() {
  return call<RecoveryEnvelopeWire>("GET", "/recovery-envelope", json::object());
}

std::expected<ChangesPage, SyncError> Api::changes(uint64_t after) {
  json map = json::object();
  // Both numbers are strings in the map, so the hash is taken over the same decimal text that the
  // query carries.
  map["after"] = std::to_string(after);
  map["limit"] = std::string(CHANGES_LIMIT);
  return call<ChangesPage>("GET", "/changes", std::move(map));
}

std::expected<PushResponse, SyncError> Api::push(const std::vector<PushChange>& changes) {
  json list = json::array();
  for (const auto& change : changes) list.push_back(change.to_json());
  json map = json::object();
  map["changes"] = std::move(list);
  return call<PushResponse>("POST", "/changes", std::move(map));
}

std::expected<PairingWire, SyncError> Api::request_pairing(const json& members) {
  return call<PairingWire>("POST", "/pairings", members_or_empty(members));
}

std::expected<PairingWire, SyncError> Api::pairing(std::string_view pairing_id) {
  return call<PairingWire>("GET", "/pairings/" + segment(pairing_id), json::object());
}

std::expected<PairingWire, SyncError> Api::advance_pairing(std::string_view pairing_id, std::string_view step,
                                                           const json& members) {
  return call<PairingWire>("POST", "/pairings/" + segment(pairing_id) + "/" + std::string(step),
                           members_or_empty(members));
}

std::expected<PairingWire, SyncError> Api::close(std::string_view pairing_id, ClosedReason reason) {
  json map = json::object();
  map["reason"] = std::string(text_of(reason));
  return advance_pairing(pairing_id, "close", map);
}

}  // namespace tavrin_sync_core::api
