#pragma once
// The sync engine's single error type: a closed set of kinds with fixed
// messages. Callers match on the kind, never on the message.

#include <cstdint>
#include <string>

namespace tavrin_sync_core {

// What a host callback (keystore, signer, transport) reports to the engine.
struct HostError {
  std::string message;

  const std::string& display() const { return message; }
  bool operator==(const HostError&) const = default;
};

struct SyncError {
  enum class Kind : uint8_t {
    Host,
    Server,
    Database,
    Crypto,
    UnexpectedData,
    NotEnrolled,
    AlreadyEnrolled,
    NoSpace,
    Unavailable,
    InvalidCode,
    WrongRecoveryKey,
    OutdatedRecoveryKey,
    DeviceRemoved,
    SpaceStartedOver,
    CodeMismatch,
    PairingDeclined,
    PairingCancelled,
    PairingExpired,
    SequenceWentBack,
  };

  Kind kind = Kind::Host;
  std::string text;     // Host, Server (message), Database, Crypto, UnexpectedData, InvalidCode
  uint16_t status = 0;  // Server
  uint64_t seen = 0;    // SequenceWentBack: highest sequence seen before
  uint64_t head = 0;    // SequenceWentBack: the page's head

  static SyncError host(std::string text) { return make(Kind::Host, std::move(text)); }
  static SyncError server(std::string message, uint16_t status) {
    auto e = make(Kind::Server, std::move(message));
    e.status = status;
    return e;
  }
  static SyncError database(std::string text) { return make(Kind::Database, std::move(text)); }
  static SyncError crypto(std::string text) { return make(Kind::Crypto, std::move(text)); }
  static SyncError unexpected_data(std::string text) { return make(Kind::UnexpectedData, std::move(text)); }
  static SyncError invalid_code(std::string text) { return make(Kind::InvalidCode, std::move(text)); }
  static SyncError sequence_went_back(uint64_t seen, uint64_t head) {
    auto e = make(Kind::SequenceWentBack, {});
    e.seen = seen;
    e.head = head;
    return e;
  }
  // For the kinds that carry nothing.
  static SyncError of(Kind kind) { return make(kind, {}); }

  static SyncError from(const HostError& error) { return host(error.message); }
  // Every SQLite failure passes through here with SQLite's message.
  static SyncError from_sqlite(std::string sqlite_message) { return database(std::move(sqlite_message)); }

  std::string display() const;

  bool operator==(const SyncError&) const = default;

 private:
  static SyncError make(Kind kind, std::string text) {
    SyncError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
};

}  // namespace tavrin_sync_core
