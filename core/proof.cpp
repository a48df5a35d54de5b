#include "core/proof.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/support/unicode.h"

namespace tavrin_core::proof {

namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string to_base64(const unsigned char* bytes, size_t length) {
  std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

void append_unit(char16_t unit, std::string& out) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
  out += buffer;
}

}  // namespace

SigningKey SigningKey::generate() {
  ensure_sodium();
  SigningKey key;
  std::array<unsigned char, 32> public_key;
  crypto_sign_keypair(public_key.data(), key.secret_.data());
  return key;
}

std::optional<SigningKey> SigningKey::from_seed(std::span<const unsigned char> seed) {
  if (seed.size() != crypto_sign_SEEDBYTES) return std::nullopt;
  ensure_sodium();
  SigningKey key;
  std::array<unsigned char, 32> public_key;
  crypto_sign_seed_keypair(public_key.data(), key.secret_.data(), seed.data());
  return key;
}

SigningKey::SigningKey(const SigningKey& other) : secret_(other.secret_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
  secret_ = other.secret_;
  return *this;
}

SigningKey::~SigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::array<unsigned char, 32> SigningKey::public_key() const {
  std::array<unsigned char, 32> out;
  crypto_sign_ed25519_sk_to_pk(out.data(), secret_.data());
  return out;
}

bool SigningKey::operator==(const SigningKey& other) const {
  return sodium_memcmp(secret_.data(), other.secret_.data(), secret_.size()) == 0;
}

void encode_string_literal(std::string_view text, std::string& out) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    char32_t c = support::unicode::next_char(text, at);
    switch (c) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
          char32_t offset = c - 0x10000;
          append_unit(static_cast<char16_t>(0xD800 + (offset >> 10)), out);
          append_unit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)), out);
        } else {
          append_unit(static_cast<char16_t>(c), out);
        }
    }
  }
  out += '"';
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));  // "-d.ddde±XX", shortest
  std::string sign = text.front() == '-' ? "-" : "";
  if (!sign.empty()) text.remove_prefix(1);
  auto e = text.find('e');
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  if (exponent < -5 || exponent > 15) {
    std::string mantissa = digits.size() == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
    return sign + mantissa + "e" + std::to_string(exponent);
  }
  // Plain: put the point after the digit of the 10^0 place.
  int point = exponent + 1;  // digits before the point
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (static_cast<size_t>(point) >= digits.size()) {
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
    return sign + digits + ".0";
  }
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

void write_canonical(const nlohmann::ordered_json& value, std::string& out) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded: out += "null"; break;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Type::number_integer: out += std::to_string(value.get<int64_t>()); break;
    case Type::number_unsigned: out += std::to_string(value.get<uint64_t>()); break;
    case Type::number_float: out += float_text(value.get<double>()); break;
    case Type::string: encode_string_literal(value.get_ref<const std::string&>(), out); break;
    case Type::binary: out += "null"; break;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_canonical(element, out);
      }
      out += ']';
      break;
    }
    case Type::object: {
      std::vector<const std::pair<const std::string, nlohmann::ordered_json>*> members;
      for (const auto& member : value.get_ref<const nlohmann::ordered_json::object_t&>())
        members.push_back(&member);
      // std::string compares bytes as unsigned char: UTF-8 byte order.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        encode_string_literal(members[i]->first, out);
        out += ':';
        write_canonical(members[i]->second, out);
      }
      out += '}';
      break;
    }
  }
}

std::string canonical_text(const nlohmann::ordered_json& value) {
  std::string out;
  write_canonical(value, out);
  return out;
}

std::string payload_hash(const nlohmann::ordered_json& value) {
  auto text = canonical_text(value);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string generate_nonce() {
  ensure_sodium();
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  return to_base64(bytes, sizeof bytes);
}

std::string request_message(std::string_view method, std::string_view path, std::string_view transaction_id,
                            std::string_view device_id, std::string_view payload_hash, int64_t timestamp,
                            std::string_view nonce) {
  using support::unicode::trim;
  return "api-request|" + support::unicode::to_upper(trim(method)) + "|" + std::string(trim(path)) + "|" +
         std::string(trim(transaction_id)) + "|" + std::string(trim(device_id)) + "|" +
         std::string(trim(payload_hash)) + "|" + std::to_string(timestamp) + "|" + std::string(nonce);
}

std::string sign(const SigningKey& key, std::string_view message) {
  ensure_sodium();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret().data());
  return to_base64(signature, sizeof signature);
}

DeviceRequestProof device_request_proof_for_hash(const SigningKey& key, std::string_view method,
                                                 std::string_view path, std::string_view transaction_id,
                                                 std::string_view device_id, std::string_view payload_hash) {
  DeviceRequestProof proof;
  proof.timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  proof.nonce = generate_nonce();
  proof.signature = sign(key, request_message(method, path, transaction_id, device_id, payload_hash,
                                              proof.timestamp, proof.nonce));
  return proof;
}

DeviceRequestProof device_request_proof(const SigningKey& key, std::string_view method, std::string_view path,
                                        std::string_view transaction_id, std::string_view device_id,
                                        const nlohmann::ordered_json& proof_payload) {
  return device_request_proof_for_hash(key, method, path, transaction_id, device_id,
                                       payload_hash(proof_payload));
}

}  // namespace tavrin_core::proof
