#pragma once
// The signed update feed: its envelope, the manifest it carries, the key
// that proves it and the version comparison. Pure reading, no network.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin_core::updates {

inline constexpr std::string_view retrieval_message =
    "An error occurred in retrieving update information. Please try again later.";
inline constexpr std::string_view download_message =
    "An error occurred while downloading the update. Please try again later.";

// Logs "{public_message} {cause}" at error level and gives the public message alone.
CommandError failure(std::string_view public_message, std::string_view cause);

struct Package {
  std::string url;
  std::string sha256;
  bool operator==(const Package&) const = default;
};

struct Manifest {
  std::string version;
  std::map<std::string, Package> packages;
  bool operator==(const Manifest&) const = default;
};

using VerifyingKey = std::array<unsigned char, 32>;

struct SignedManifest {
  std::string manifest;
  std::string signature;

  // The feed document's body, or the reader's error text.
  static std::expected<SignedManifest, std::string> parse(std::string_view body);
  // The manifest, proved by `key` before it is read.
  std::expected<Manifest, CommandError> verified(const VerifyingKey& key) const;
};

// The key's 32 bytes from its base64 text, when they are a valid Edwards point.
std::optional<VerifyingKey> parse_verifying_key(std::string_view text);

// The manifest read from its text (the envelope's "manifest" member).
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// Whether `candidate` is a strictly greater version than `current`.
std::expected<bool, CommandError> is_newer(std::string_view candidate, std::string_view current);

// The manifest key of this build's package: "linux-" and the processor
// the code was compiled for.
#if defined(__x86_64__)
inline constexpr std::string_view build_package_key = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view build_package_key = "linux-aarch64";
#elif defined(__i386__)
inline constexpr std::string_view build_package_key = "linux-i686";
#elif defined(__arm__)
inline constexpr std::string_view build_package_key = "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view build_package_key = "linux-riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr std::string_view build_package_key = "linux-ppc64le";
#elif defined(__s390x__)
inline constexpr std::string_view build_package_key = "linux-s390x";
#else
#error "no update package key for this processor"
#endif

}  // namespace tavrin_core::updates
