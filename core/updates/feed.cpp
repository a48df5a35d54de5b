/*
 * Reads the signed update feed and compares version numbers. The feed is parsed in two stages:
 * SignedManifest::parse takes the outer JSON object with its two strings, then verified checks the
 * signature over the manifest string and only afterwards parses that string as JSON itself.
 * Functions that give a CommandError log the detailed cause through failure and hand back a fixed
 * public message, while those that give a string leave logging to the caller.
 */
#include "core/updates/feed.h"

#include <fmt/format.h>
#include <sodium.h>

#include <charconv>
#include <vector>

#include "core/strict_json.h"
#include "core/support/log.h"
#include "sync_core/crypto.h"

namespace tavrin_core::updates {

namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::updates"); }

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The static runs sodium_init once, even with several threads, and keeps the outcome. A result of
// 1, meaning libsodium was already initialised, also counts as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The text between double quotes with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One piece of a version: an unsigned 64-bit decimal number, "+" allowed.
std::expected<uint64_t, std::string> version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::unexpected("cannot parse integer from empty string");
  uint64_t value = 0;
  // Checked before the conversion so that a bad digit is reported ahead of overflow: twenty-five
  // nines followed by x is an invalid digit, not a number too large.
  for (char c : piece) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
  }
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error == std::errc::result_out_of_range)
    return std::unexpected("number too large to fit in target type");
  if (error != std::errc{} || end != piece.data() + piece.size())
    return std::unexpected("invalid digit found in string");
  return value;
}

// Splits at each dot, so 1.10.0 gives {1, 10, 0}. An empty piece is an error, which rules out an
// empty string, 1..2 and a trailing dot.
std::expected<std::vector<uint64_t>, CommandError> version_numbers(std::string_view text) {
  std::vector<uint64_t> numbers;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    auto piece = version_piece(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (!piece)
      return std::unexpected(
          failure(retrieval_message, "version " + debug_quoted(text) + ": " + piece.error()));
    numbers.push_back(*piece);
    if (dot == std::string_view::npos) return numbers;
    start = dot + 1;
  }
}

std::expected<Package, std::string> read_package(const strict_json::Value& value) {
  auto fields = strict_json::Fields::of(value, "Package");
  if (!fields) return std::unexpected(fields.error());
  auto url = fields->text("url");
  if (!url) return std::unexpected(url.error());
  auto sha = fields->text("sha256");
  if (!sha) return std::unexpected(sha.error());
  return Package{std::move(*url), std::move(*sha)};
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  auto document = strict_json::parse(text);
  if (!document) return std::unexpected(document.error());
  auto fields = strict_json::Fields::of(*document, "Manifest");
  if (!fields) return std::unexpected(fields.error());
  auto version = fields->text("version");
  if (!version) return std::unexpected(version.error());
  auto packages = fields->required("packages");
  if (!packages) return std::unexpected(packages.error());
  if ((*packages)->kind != strict_json::Value::Kind::Object) {
    return std::unexpected("invalid type: " + (*packages)->describe() + ", expected a map" +
                           strict_json::at((*packages)->end));
  }
  Manifest manifest{std::move(*version), {}};
  for (const auto& [key, value] : (*packages)->members) {
    auto package = read_package(value);
    if (!package) return std::unexpected(package.error());
    // Should a key occur twice among the members, the later package replaces the earlier.
    manifest.packages.insert_or_assign(key, std::move(*package));
  }
  return manifest;
}

CommandError failure(std::string_view public_message, std::string_view cause) {
  if (log().should_log(spdlog::level::err)) log().error("{} {}", public_message, cause);
  return CommandError(std::string(public_message));
}

std::expected<SignedManifest, std::string> SignedManifest::parse(std::string_view body) {
  auto document = strict_json::parse(body);
  if (!document) return std::unexpected(document.error());
  auto fields = strict_json::Fields::of(*document, "SignedManifest");
  if (!fields) return std::unexpected(fields.error());
  auto manifest = fields->text("manifest");
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = fields->text("signature");
  if (!signature) return std::unexpected(signature.error());
  return SignedManifest{std::move(*manifest), std::move(*signature)};
}

// The signature covers the exact bytes of the manifest string, so that string must stay as the
// envelope gave it, without reformatting. The length is checked first because libsodium reads a
// fixed 64 bytes through the signature pointer. If libsodium cannot start, the result is the same
// error as for a bad signature, and the manifest is not read.
std::expected<Manifest, CommandError> SignedManifest::verified(const VerifyingKey& key) const {
  auto signature_bytes = tavrin_sync_core::crypto::base64_decode(trim_ascii(signature));
  if (!signature_bytes || signature_bytes->size() != crypto_sign_BYTES)
    return std::unexpected(failure(retrieval_message, "the feed's signature is malformed"));
  if (!sodium_ready() || crypto_sign_verify_detached(signature_bytes->data(),
                                                     reinterpret_cast<const unsigned char*>(manifest.data()),
                                                     manifest.size(), key.data()) != 0) {
    return std::unexpected(
        failure(retrieval_message, "signature error: Verification equation was not satisfied"));
  }
  auto read = read_manifest(manifest);
  if (!read) return std::unexpected(failure(retrieval_message, read.error()));
  return std::move(*read);
}

// Surrounding whitespace is trimmed, so a key text ending in a newline is accepted. The size check
// must come before the point test and the copy, as both rely on exactly 32 bytes.
std::optional<VerifyingKey> parse_verifying_key(std::string_view text) {
  auto bytes = tavrin_sync_core::crypto::base64_decode(trim_ascii(text));
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if (!sodium_ready() || crypto_core_ed25519_is_valid_point(bytes->data()) != 1) return std::nullopt;
  VerifyingKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Compares numbers rather than text, so 1.10.0 is newer than 1.9.3 because 10 exceeds 9. Equal
// versions give false, while 1.2.0 counts as newer than 1.2. A malformed version on either side is
// an error, not false.
std::expected<bool, CommandError> is_newer(std::string_view candidate, std::string_view current) {
  auto offered = version_numbers(candidate);
  if (!offered) return std::unexpected(offered.error());
  auto running = version_numbers(current);
  if (!running) return std::unexpected(running.error());
  return *offered > *running;  // element by element; a longer list wins a tie
}

}  // namespace tavrin_core::updates
