/*
 * Takes a recorded request apart, rebuilds the text its signature must cover and checks it against
 * a device's public key. Each of the two entry points first separates the identity fields from the
 * payload, out of the JSON body or the query, and hands both to check_signed. That step reads the
 * three headers, hashes the payload in the form it was told to use and verifies. Failures come
 * back as a text naming the first rule that was broken; nothing here throws on malformed JSON.
 */
#include "testing/device_request_verifier.h"

#include <sodium.h>

#include <cctype>
#include <cstdlib>

#include "core/support/request_json.h"

namespace tavrin_testing {

namespace request_json = tavrin_core::support::request_json;
using request_json::Form;

namespace {

std::expected<std::string, std::string> decode_base64(const std::string& text) {
  // Decoded bytes are fewer than their base64 characters, so a buffer of the text's size is
  // enough; it is cut to the real length afterwards.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  // With no end pointer given, libsodium refuses text that has characters left over after the
  // base64.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected("not standard base64: " + text);
  }
  bytes.resize(length);
  return bytes;
}

// The device headers and the signature over the request's signed parts.
std::expected<VerifiedDeviceRequest, std::string> check_signed(const RecordedRequest& request,
                                                               const DevicePublicKey& key,
                                                               std::chrono::seconds max_skew,
                                                               const std::string& signed_path,
                                                               VerifiedDeviceRequest verified, Form form) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium unusable"));
  auto timestamp_text = request.header("X-Device-Timestamp");
  auto nonce = request.header("X-Device-Nonce");
  auto signature_text = request.header("X-Device-Signature");
  if (!timestamp_text || !nonce || !signature_text)
    return std::unexpected(std::string("a device header is missing"));

  char* end = nullptr;
  verified.timestamp = std::strtoll(timestamp_text->c_str(), &end, 10);
  // Parsing stops at the first character that is not part of the number: "12x" leaves `end` on the
  // "x" and is refused.
  if (timestamp_text->empty() || *end != '\0') return std::unexpected("bad timestamp " + *timestamp_text);
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The limit works in both directions and includes its edge: with 300 seconds, a clock 300 off
  // passes and 301 fails, whether early or late.
  if (std::llabs(now.count() - verified.timestamp) > max_skew.count()) {
    return std::unexpected("timestamp too far from now: " + *timestamp_text);
  }
  auto nonce_bytes = decode_base64(*nonce);
  // 24 bytes make exactly 32 base64 characters without padding.
  if (nonce->size() != 32 || !nonce_bytes || nonce_bytes->size() != 24)
    return std::unexpected("bad nonce " + *nonce);
  verified.nonce = *nonce;
  auto signature = decode_base64(*signature_text);
  // An Ed25519 signature has 64 bytes, which is 88 base64 characters: 86 digits and two "=".
  if (signature_text->size() != 88 || !signature || signature->size() != crypto_sign_BYTES) {
    return std::unexpected("bad signature " + *signature_text);
  }

  // A speech service payload of no members may have been hashed as null.
  std::vector<std::string> hashes{request_json::payload_hash(verified.payload, form)};
  if (form == Form::Speech && verified.payload.empty())
    hashes.push_back(request_json::payload_hash(nullptr, form));
  for (const auto& hash : hashes) {
    // The timestamp and nonce go in as the header texts, not as parsed values, because the
    // signature covers the exact characters sent.
    std::string message = "api-request|" + request.method + "|" + signed_path + "|" +
                          verified.transaction_id + "|" + verified.device_id + "|" + hash + "|" +
                          *timestamp_text + "|" + *nonce;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    key.data()) == 0) {
      return verified;
    }
  }
  return std::unexpected("signature does not verify for " + request.target);
}

// The identity fields at the end of a JSON object body, split off.
std::expected<VerifiedDeviceRequest, std::string> identity_from_body(const RecordedRequest& request) {
  // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
  // object and fails the next check.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.size() < 2)
    return std::unexpected("body is not an object with the identity fields");
  // The ordered JSON type keeps members as they were sent, so stepping back from the end finds the
  // last two. The size check above makes both steps valid.
  auto last = body.end();
  auto device = std::prev(last);
  auto transaction = std::prev(device);
  if (transaction.key() != "transaction_id" || device.key() != "device_id") {
    return std::unexpected("the identity fields are not the last two members: " + request.body);
  }
  if (!transaction->is_string() || !device->is_string())
    return std::unexpected(std::string("identity fields are not strings"));
  VerifiedDeviceRequest verified;
  verified.transaction_id = transaction->get<std::string>();
  verified.device_id = device->get<std::string>();
  verified.payload = body;
  verified.payload.erase("transaction_id");
  verified.payload.erase("device_id");
  return verified;
}

// Lower-case digits count as invalid, so "%2F" decodes and "%2f" is refused.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> decode_query(
    std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  if (query.empty()) return out;
  // Decodes one key or value. A "+" is not read as a space; it is refused like other characters
  // that should have been encoded.
  auto decode = [](std::string_view part) -> std::expected<std::string, std::string> {
    std::string text;
    for (size_t i = 0; i < part.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
      if (plain) {
        text += static_cast<char>(c);
        continue;
      }
      // Two digits must follow the "%". In "%41" the last index, 2, is below the size 3, and the
      // result is 4 * 16 + 1 = 65, an "A"; "%4" ends too early and is refused.
      if (c != '%' || i + 2 >= part.size() || hex_value(part[i + 1]) < 0 || hex_value(part[i + 2]) < 0) {
        return std::unexpected("not strictly percent-encoded: " + std::string(part));
      }
      text += static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
      i += 2;
    }
    return text;
  };
  size_t start = 0;
  // The bound includes the size itself, so a query ending in "&" yields one more, empty pair,
  // which is refused for having no "=".
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // The first "=" splits the pair. A second one falls into the value, where decode refuses it,
    // so "a=b=c" fails.
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::unexpected("query pair without '=': " + std::string(pair));
    auto key = decode(pair.substr(0, eq));
    if (!key) return std::unexpected(key.error());
    auto value = decode(pair.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    out.emplace_back(std::move(*key), std::move(*value));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::expected<VerifiedDeviceRequest, std::string> verify_device_request(const RecordedRequest& request,
                                                                        const DevicePublicKey& key,
                                                                        std::chrono::seconds max_skew) {
  auto verified = identity_from_body(request);
  if (!verified) return verified;
  // The speech form signs the whole target, including a query if there is one.
  return check_signed(request, key, max_skew, request.target, std::move(*verified), Form::Speech);
}

std::expected<VerifiedDeviceRequest, std::string> verify_sync_request(const RecordedRequest& request,
                                                                      const DevicePublicKey& key,
                                                                      std::chrono::seconds max_skew) {
  auto question = request.target.find('?');
  // Without a "?" the position is npos and substr returns the whole target.
  std::string path = request.target.substr(0, question);
  if (request.method == "POST") {
    if (question != std::string::npos) return std::unexpected("a POST carries a query: " + request.target);
    auto verified = identity_from_body(request);
    if (!verified) return verified;
    return check_signed(request, key, max_skew, path, std::move(*verified), Form::Sync);
  }
  if (!request.body.empty()) return std::unexpected(request.method + " carries a body");
  if (question == std::string::npos)
    return std::unexpected("no query with the identity fields: " + request.target);
  auto pairs = decode_query(std::string_view(request.target).substr(question + 1));
  if (!pairs) return std::unexpected(pairs.error());
  if (pairs->size() < 2 || (*pairs)[pairs->size() - 2].first != "transaction_id" ||
      pairs->back().first != "device_id") {
    return std::unexpected("the identity fields do not end the query: " + request.target);
  }
  VerifiedDeviceRequest verified;
  verified.transaction_id = (*pairs)[pairs->size() - 2].second;
  verified.device_id = pairs->back().second;
  verified.payload = nlohmann::ordered_json::object();
  // Writing i + 2 on the left avoids subtracting from an unsigned size. With only the two identity
  // pairs the loop does not run and the payload stays an empty object.
  for (size_t i = 0; i + 2 < pairs->size(); ++i) {
    // Assigning a repeated key would overwrite the first value and hide that the query held both.
    if (verified.payload.contains((*pairs)[i].first)) return std::unexpected("a query member repeats");
    verified.payload[(*pairs)[i].first] = (*pairs)[i].second;
  }
  return check_signed(request, key, max_skew, path, std::move(verified), Form::Sync);
}

}  // namespace tavrin_testing
