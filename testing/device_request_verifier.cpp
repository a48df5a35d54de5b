#include "testing/device_request_verifier.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrin_testing {

namespace {

std::expected<std::string, std::string> decode_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected("not standard base64: " + text);
  }
  bytes.resize(length);
  return bytes;
}

// Shortest digits that read back to the same double, by trying precisions.
std::string shortest_scientific(double value) {
  char buffer[64];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
    if (std::strtod(buffer, nullptr) == value) return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%.16e", value);
  return buffer;
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  std::string scientific = shortest_scientific(value);  // "-d.ddde+XX"
  bool negative = scientific.front() == '-';
  if (negative) scientific.erase(0, 1);
  auto e = scientific.find('e');
  int exponent = std::atoi(scientific.c_str() + e + 1);
  std::string digits = scientific.substr(0, e);
  if (auto point = digits.find('.'); point != std::string::npos) digits.erase(point, 1);
  std::string out;
  // The first digit's place: plain text from 10^-5 up to 10^15.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
      out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
            digits.substr(static_cast<size_t>(exponent) + 1);
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return negative ? "-" + out : out;
}

std::string string_text(const std::string& text) {
  std::string escaped = nlohmann::json(text).dump(-1, ' ', true);
  std::string out;
  for (char c : escaped) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

void append_canonical(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {  // std::map: byte order
        if (!first) out += ',';
        first = false;
        out += string_text(key) + ':';
        append_canonical(member, out);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        append_canonical(value[i], out);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string: out += string_text(value.get<std::string>()); break;
    case nlohmann::json::value_t::number_float: out += float_text(value.get<double>()); break;
    default: out += value.dump(); break;
  }
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

std::string service_canonical_text(const nlohmann::json& value) {
  std::string out;
  append_canonical(value, out);
  return out;
}

std::expected<VerifiedDeviceRequest, std::string> verify_device_request(const RecordedRequest& request,
                                                                        const DevicePublicKey& key,
                                                                        std::chrono::seconds max_skew) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium unusable"));
  auto timestamp_text = request.header("X-Device-Timestamp");
  auto nonce = request.header("X-Device-Nonce");
  auto signature_text = request.header("X-Device-Signature");
  if (!timestamp_text || !nonce || !signature_text)
    return std::unexpected(std::string("a device header is missing"));

  VerifiedDeviceRequest verified;
  char* end = nullptr;
  verified.timestamp = std::strtoll(timestamp_text->c_str(), &end, 10);
  if (timestamp_text->empty() || *end != '\0') return std::unexpected("bad timestamp " + *timestamp_text);
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  if (std::llabs(now.count() - verified.timestamp) > max_skew.count()) {
    return std::unexpected("timestamp too far from now: " + *timestamp_text);
  }
  auto nonce_bytes = decode_base64(*nonce);
  if (nonce->size() != 32 || !nonce_bytes || nonce_bytes->size() != 24)
    return std::unexpected("bad nonce " + *nonce);
  verified.nonce = *nonce;
  auto signature = decode_base64(*signature_text);
  if (signature_text->size() != 88 || !signature || signature->size() != crypto_sign_BYTES) {
    return std::unexpected("bad signature " + *signature_text);
  }

  nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.size() < 2)
    return std::unexpected("body is not an object with the identity fields");
  auto last = body.end();
  auto device = std::prev(last);
  auto transaction = std::prev(device);
  if (transaction.key() != "transaction_id" || device.key() != "device_id") {
    return std::unexpected("the identity fields are not the last two members: " + request.body);
  }
  if (!transaction->is_string() || !device->is_string())
    return std::unexpected(std::string("identity fields are not strings"));
  verified.transaction_id = transaction->get<std::string>();
  verified.device_id = device->get<std::string>();
  verified.payload = body;
  verified.payload.erase("transaction_id");
  verified.payload.erase("device_id");

  // A payload of no members may have been sent as null.
  std::vector<std::string> hashes{
      sha256_hex(service_canonical_text(nlohmann::json::parse(verified.payload.dump())))};
  if (verified.payload.empty()) hashes.push_back(sha256_hex("null"));
  for (const auto& hash : hashes) {
    std::string message = "api-request|" + request.method + "|" + request.target + "|" +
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

}  // namespace tavrin_testing
