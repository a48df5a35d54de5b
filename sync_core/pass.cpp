// One sync pass: stamping local changes, pushing them in rounds of sealed and
// signed batches, pulling the change log, verifying every received change and
// merging each page in one transaction by the rows' clocks.

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <unordered_map>

#include "core/support/log.h"
#include "core/support/unicode.h"
#include "sync_core/engine.h"
#include "sync_core/record.h"

namespace tavrin_sync_core::engine {

namespace {

namespace unicode = tavrin_core::support::unicode;

constexpr int kPushRounds = 4;
constexpr size_t kBatchChanges = 200;
// Pages from this many changes are checked in two halves at once.
constexpr size_t kParallelChecks = 64;
constexpr uint64_t kBatchBytes = 0x7F0000;
constexpr const char* kIndexInfo = "tavrin-sync/index/v1";
// The error of a row whose received version could not be read.
constexpr std::string_view kUnreadable = "could not read the synced version: ";

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin_sync_core::engine"); }

using api::ChangeWire;
using api::PushChange;
using api::PushResult;
using SkipSet = std::set<std::pair<std::string, std::string>>;
using Digest = std::array<uint8_t, 32>;

// A row whose change this pass sealed and signed.
struct SignedRow {
  std::string table;
  std::string row_id;
};

// What the merge needs of a verified change. A change this device signed in
// this pass, served back unaltered, is opened only when the merge needs it.
// A change whose signature holds but whose record cannot be opened or read
// carries why; it is held on its row instead of merged.
struct Verified {
  uint64_t seq = 0;
  std::string record_key;
  Payload payload;
  const ChangeWire* unopened = nullptr;
  const SignedRow* own = nullptr;
  std::optional<SyncError> unreadable;
  // The service's version is the one this device pushed for this row.
  const store::SyncRow* pushed = nullptr;

  static Verified of(const ChangeWire& change) {
    Verified out;
    out.seq = change.seq;
    out.record_key = change.record_key;
    return out;
  }
};

struct BatchEntry {
  store::SyncRow row;
  PushChange change;
  Digest plaintext;  // of the record sealed into `change`
};

uint64_t estimated_size(const PushChange& change) { return 4 * ((change.ciphertext.size() + 2) / 3) + 256; }

class Pass {
 public:
  Pass(const sqlite::Connection& conn, api::Api& api, Keystore& keystore, store::SyncState state,
       const Key& space_key)
      : conn_(conn),
        api_(api),
        keystore_(keystore),
        state_(std::move(state)),
        space_key_(space_key),
        index_key_(crypto::hkdf_key(space_key, kIndexInfo)) {}
  ~Pass() {
    crypto::wipe(space_key_);
    crypto::wipe(index_key_);
  }

  Result<void> refresh_authors();
  Result<void> push();
  Result<void> pull();
  const SyncReport& report() const { return report_; }

 private:
  Hlc stamp(int64_t changed_ms);
  void raise_clock(const Hlc& seen);
  Result<std::vector<store::SyncRow>> stamp_round();
  Result<PushChange> encode(store::SyncRow& row, Digest& plaintext_digest);
  Result<void> row_failed(const store::SyncRow& row, const SyncError& error, SkipSet& skip);
  // A batch whose request is on its way, on a thread of its own, while the
  // pass seals the next one: the service's work and the way there and back
  // overlap the pass's own. One request at a time is in flight.
  struct InFlight {
    std::vector<BatchEntry> batch;
    std::future<std::expected<api::PushResponse, SyncError>> response;
  };
  InFlight start_send(std::vector<BatchEntry> batch);
  Result<void> finish_send(InFlight& sent, SkipSet& skip);
  Result<void> mark_results(const std::vector<PushResult>& results,
                            const std::map<std::string, const BatchEntry*>& by_key,
                            std::vector<const ChangeWire*>& current);
  bool is_pushed_version(const ChangeWire& change, const BatchEntry& entry) const;
  Result<void> raise_head(uint64_t head);
  Result<Verified> verify(const ChangeWire& change);
  // Every change checked and opened, or the failure of the first that is
  // not; in two halves at once when every author is known (no request).
  Result<std::vector<Verified>> verify_page(const std::vector<ChangeWire>& changes, bool authors_known);
  Result<Verified> open_change(const ChangeWire& change);
  void note_signed(const store::SyncRow& row, const Bytes& message, const Signature& signature);
  const SignedRow* signed_here(const Bytes& message, ByteView signature) const;
  Result<void> merge_all(const std::vector<Verified>& verified);
  Result<void> merge_one(const Verified& item, store::ColumnCache& columns);
  Result<std::optional<store::SyncRow>> row_of_key(const std::string& record_key);
  Result<void> hold_unreadable(uint64_t seq, const std::string& record_key, const SyncError& error);
  Result<void> set_error(const store::SyncRow& row, const std::string& text);

  const sqlite::Connection& conn_;
  api::Api& api_;
  Keystore& keystore_;
  store::SyncState state_;
  Key space_key_;
  Key index_key_;
  std::map<std::string, Bytes> authors_;
  SyncReport report_;
  SkipSet skip_;
  // The key this pass signs with, and the changes it signed, by the digest
  // of the signed message and the signature.
  std::optional<Key> own_key_;
  std::unordered_map<std::string, SignedRow> signed_;
};

std::string signed_digest(const Bytes& message, ByteView signature) {
  Bytes both(message);
  both.insert(both.end(), signature.begin(), signature.end());
  auto digest = crypto::sha256(both);
  return std::string(digest.begin(), digest.end());
}

Result<void> Pass::refresh_authors() {
  auto space = api_.space();
  if (!space) return std::unexpected(space.error());
  if (!*space) return std::unexpected(SyncError::of(SyncError::Kind::NoSpace));
  if ((*space)->space_id != state_.space_id) {
    return std::unexpected(SyncError::unexpected_data("the server returned a different space"));
  }
  authors_.clear();
  for (const auto& device : (*space)->devices) authors_[device.id] = device.signing_public_key;
  return {};
}

Hlc Pass::stamp(int64_t changed_ms) {
  if (static_cast<uint64_t>(changed_ms) > static_cast<uint64_t>(state_.hlc_ms)) {
    state_.hlc_ms = changed_ms;
    state_.hlc_counter = 0;
  } else {
    ++state_.hlc_counter;
  }
  return Hlc{static_cast<uint64_t>(state_.hlc_ms), static_cast<uint64_t>(state_.hlc_counter),
             state_.sync_device_id};
}

void Pass::raise_clock(const Hlc& seen) {
  auto ms = static_cast<uint64_t>(state_.hlc_ms);
  auto counter = static_cast<uint64_t>(state_.hlc_counter);
  if (seen.ms > ms || (seen.ms == ms && seen.counter > counter)) {
    state_.hlc_ms = static_cast<int64_t>(seen.ms);
    state_.hlc_counter = static_cast<int64_t>(seen.counter);
  }
}

Result<std::vector<store::SyncRow>> Pass::stamp_round() {
  std::vector<store::SyncRow> rows;
  auto before = state_;
  auto done = in_transaction(conn_, [&]() -> Result<void> {
    auto dirty = store::dirty_rows(conn_);
    if (!dirty) return std::unexpected(dirty.error());
    for (auto& row : *dirty) {
      if (row.hlc) continue;
      row.hlc = stamp(row.changed_ms);
      if (auto saved = store::save_row(conn_, row); !saved) return saved;
    }
    rows = std::move(*dirty);
    return store::save_state(conn_, state_);
  });
  if (!done) {
    state_ = std::move(before);
    return std::unexpected(done.error());
  }
  return rows;
}

Result<PushChange> Pass::encode(store::SyncRow& row, Digest& plaintext_digest) {
  if (row.held_record) {
    return std::unexpected(SyncError::unexpected_data(
        "a newer version of Tavrin wrote this record; update Tavrin to change it"));
  }
  if (!row.hlc) return std::unexpected(SyncError::database("dirty row has no hlc"));
  row.record_key = crypto::record_key(index_key_, row.table, row.row_id);
  auto current = store::read_fields(conn_, row.table, row.row_id);
  if (!current) return std::unexpected(current.error());
  Record record{row.table, row.row_id, *row.hlc, nlohmann::ordered_json::object(), !current->has_value()};
  if (current->has_value()) {
    record.fields = std::move(**current);
    if (row.unknown_fields.is_object()) {
      // Only the local columns are looked up; kept names are distinct.
      const auto columns = record.fields.size();
      auto& members = record.fields.get_ref<fields::FieldMap::object_t&>();
      for (const auto& [name, value] : row.unknown_fields.items()) {
        auto local = std::find_if(members.begin(), members.begin() + static_cast<ptrdiff_t>(columns),
                                  [&](const auto& member) { return member.first == name; });
        if (local == members.begin() + static_cast<ptrdiff_t>(columns)) members.emplace_back(name, value);
      }
    }
  }
  auto plaintext = record.plaintext();
  if (!plaintext) return std::unexpected(plaintext.error());
  plaintext_digest = crypto::sha256(bytes_of(*plaintext));
  Nonce nonce;
  crypto::random_bytes(nonce);
  auto sealed = record::seal(space_key_, state_.space_id, *row.record_key, state_.epoch, *plaintext, nonce);
  if (!sealed) return std::unexpected(sealed.error());
  auto base = static_cast<uint64_t>(row.server_seq);
  auto message = crypto::record_signature_message(*row.record_key, state_.epoch, base, *sealed);
  auto signature = keystore_.sign(message);
  if (!signature) return std::unexpected(SyncError::from(signature.error()));
  note_signed(row, message, *signature);
  return PushChange{*row.record_key, base, state_.epoch, std::move(*sealed),
                    Bytes(signature->begin(), signature->end())};
}

void Pass::note_signed(const store::SyncRow& row, const Bytes& message, const Signature& signature) {
  if (!own_key_) {
    auto key = keystore_.signing_public_key();
    if (!key) return;
    own_key_ = *key;
  }
  signed_[signed_digest(message, signature)] = {row.table, row.row_id};
}

// The row of a change this pass signed, when `message` and `signature` are
// exactly what it signed.
const SignedRow* Pass::signed_here(const Bytes& message, ByteView signature) const {
  if (signed_.empty()) return nullptr;
  auto found = signed_.find(signed_digest(message, signature));
  return found == signed_.end() ? nullptr : &found->second;
}

Result<void> Pass::set_error(const store::SyncRow& row, const std::string& text) {
  auto statement = conn_.prepare(R"(UPDATE "sync_rows" SET "error" = ? WHERE "table" = ? AND "row_id" = ?)");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(text).bind(row.table).bind(row.row_id);
  return statement->run();
}

Result<void> Pass::row_failed(const store::SyncRow& row, const SyncError& error, SkipSet& skip) {
  if (auto written = set_error(row, error.display()); !written) return written;
  skip.insert({row.table, row.row_id});
  ++report_.failed;
  return {};
}

Result<void> Pass::push() {
  for (int round = 0; round < kPushRounds; ++round) {
    auto stamped = stamp_round();
    if (!stamped) return std::unexpected(stamped.error());
    auto rows = store::without_skipped(std::move(*stamped), skip_);
    if (rows.empty()) return {};
    std::optional<InFlight> sending;
    // The batch before is answered and marked before the next goes; a
    // failure still takes the answer of the batch already sent.
    auto settle = [&]() -> Result<void> {
      if (!sending) return {};
      auto done = finish_send(*sending, skip_);
      sending.reset();
      return done;
    };
    auto send = [&](std::vector<BatchEntry> batch) -> Result<void> {
      if (auto settled = settle(); !settled) return settled;
      sending = start_send(std::move(batch));
      return {};
    };
    std::vector<BatchEntry> batch;
    uint64_t batch_bytes = 0;
    Result<void> outcome;
    for (auto& row : rows) {
      Digest plaintext{};
      auto change = encode(row, plaintext);
      if (!change) {
        if (auto noted = row_failed(row, change.error(), skip_); !noted) {
          outcome = noted;
          break;
        }
        continue;
      }
      uint64_t size = estimated_size(*change);
      if (batch.size() == kBatchChanges || (!batch.empty() && batch_bytes + size > kBatchBytes)) {
        if (auto sent = send(std::move(batch)); !sent) return sent;
        batch.clear();
        batch_bytes = 0;
      }
      batch.push_back({std::move(row), std::move(*change), plaintext});
      batch_bytes += size;
    }
    if (outcome && !batch.empty()) outcome = send(std::move(batch));
    auto settled = settle();
    if (!outcome) return outcome;
    if (!settled) return settled;
  }
  return {};
}

Result<void> Pass::raise_head(uint64_t head) {
  auto seen = static_cast<uint64_t>(state_.max_head_seq);
  if (head < seen) return std::unexpected(SyncError::sequence_went_back(seen, head));
  state_.max_head_seq = static_cast<int64_t>(head);
  return {};
}

Pass::InFlight Pass::start_send(std::vector<BatchEntry> batch) {
  std::vector<PushChange> changes;
  changes.reserve(batch.size());
  // The rows keep the record keys their changes were sealed for.
  for (auto& entry : batch) changes.push_back(std::move(entry.change));
  return {std::move(batch), std::async(std::launch::async,
                                       [this, changes = std::move(changes)] { return api_.push(changes); })};
}

Result<void> Pass::finish_send(InFlight& sent, SkipSet& skip) {
  const auto& batch = sent.batch;
  auto response = sent.response.get();
  if (!response) {
    const auto& error = response.error();
    for (const auto& entry : batch) {
      if (auto written = set_error(entry.row, error.display()); !written) return written;
    }
    if (error.kind == SyncError::Kind::Server && (error.status == 413 || error.status == 422)) {
      for (const auto& entry : batch) skip.insert({entry.row.table, entry.row.row_id});
      report_.failed += static_cast<uint32_t>(batch.size());
      return {};
    }
    return std::unexpected(error);
  }
  if (auto raised = raise_head(response->head_seq); !raised) return raised;
  std::map<std::string, const BatchEntry*> by_key;
  for (const auto& entry : batch) by_key[*entry.row.record_key] = &entry;
  std::vector<const ChangeWire*> current;
  if (auto begun = conn_.execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
  auto marked = mark_results(response->results, by_key, current);
  // The marks of one reply take one commit; those made before a failure stay.
  auto committed = conn_.execute_batch("COMMIT");
  if (!committed) (void)conn_.execute_batch("ROLLBACK");
  if (!marked) return marked;
  if (!committed) return committed;
  std::vector<Verified> kept;
  kept.reserve(current.size());
  for (const auto* change : current) {
    auto verified = verify(*change);
    if (!verified) return std::unexpected(verified.error());
    // Answered as a conflict with the very version this device pushed: its
    // earlier push went through and only the reply was lost.
    auto entry = by_key.find(change->record_key);
    if (entry != by_key.end() && is_pushed_version(*change, *entry->second)) {
      verified->pushed = &entry->second->row;
      ++report_.pushed;
    } else {
      ++report_.conflicts;
    }
    kept.push_back(std::move(*verified));
  }
  return merge_all(kept);
}

bool Pass::is_pushed_version(const ChangeWire& change, const BatchEntry& entry) const {
  if (change.author_sync_device_id != state_.sync_device_id || change.epoch != state_.epoch ||
      change.base_seq != static_cast<uint64_t>(entry.row.server_seq)) {
    return false;
  }
  auto opened = record::open(space_key_, state_.space_id, change.record_key, change.epoch, change.ciphertext);
  return opened && crypto::sha256(*opened) == entry.plaintext;
}

Result<void> Pass::mark_results(const std::vector<PushResult>& results,
                                const std::map<std::string, const BatchEntry*>& by_key,
                                std::vector<const ChangeWire*>& current) {
  for (const auto& result : results) {
    auto entry = by_key.find(result.record_key);
    if (result.kind == PushResult::Kind::Accepted) {
      if (entry == by_key.end()) continue;
      auto marked = store::mark_pushed(conn_, entry->second->row, static_cast<int64_t>(result.seq));
      if (!marked) return marked;
      ++report_.pushed;
      continue;
    }
    // A conflict with the current version is counted once that is checked.
    if (result.current) {
      current.push_back(&*result.current);
      continue;
    }
    ++report_.conflicts;
    if (entry != by_key.end()) {
      // Only the base moves: the row's other columns may have changed since
      // the batch was read.
      auto statement = conn_.prepare(
          R"(UPDATE "sync_rows" SET "server_seq" = 0, "record_key" = ? WHERE "table" = ? AND "row_id" = ?)");
      if (!statement) return std::unexpected(statement.error());
      statement->bind(result.record_key).bind(entry->second->row.table).bind(entry->second->row.row_id);
      if (auto updated = statement->run(); !updated) return updated;
    }
  }
  return {};
}

Result<Verified> Pass::verify(const ChangeWire& change) {
  if (change.epoch != state_.epoch) {
    return std::unexpected(
        SyncError::unexpected_data(fmt::format("record epoch {} is not supported", change.epoch)));
  }
  auto author = authors_.find(change.author_sync_device_id);
  if (author == authors_.end()) {
    if (auto refreshed = refresh_authors(); !refreshed) return std::unexpected(refreshed.error());
    author = authors_.find(change.author_sync_device_id);
    if (author == authors_.end()) {
      return std::unexpected(
          SyncError::crypto(fmt::format("unknown author {}", change.author_sync_device_id)));
    }
  }
  auto message =
      crypto::record_signature_message(change.record_key, change.epoch, change.base_seq, change.ciphertext);
  // What this pass signed, listed under this device with the key it signed
  // with, checks and opens as it did when sealed: the service altered none
  // of the signed bytes.
  if (change.author_sync_device_id == state_.sync_device_id && own_key_ &&
      std::ranges::equal(author->second, *own_key_)) {
    if (const auto* own = signed_here(message, change.signature)) {
      auto deferred = Verified::of(change);
      deferred.unopened = &change;
      deferred.own = own;
      return deferred;
    }
  }
  if (!crypto::signature_matches(author->second, message, change.signature)) {
    return std::unexpected(
        SyncError::crypto(fmt::format("record {} has a bad signature", change.record_key)));
  }
  auto opened = open_change(change);
  if (!opened) {
    auto held = Verified::of(change);
    held.unreadable = std::move(opened.error());
    return held;
  }
  return opened;
}

Result<std::vector<Verified>> Pass::verify_page(const std::vector<ChangeWire>& changes, bool authors_known) {
  const size_t n = changes.size();
  std::vector<std::optional<Result<Verified>>> checked(n);
  // A half stops at its first failure; the halves' results are read in order.
  auto run = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      checked[i] = verify(changes[i]);
      if (!*checked[i]) return;
    }
  };
  const size_t half = authors_known && n >= kParallelChecks ? n / 2 : n;
  std::future<void> second;
  if (half < n) second = std::async(std::launch::async, run, half, n);
  run(0, half);
  if (second.valid()) second.get();
  std::vector<Verified> verified;
  verified.reserve(n);
  for (auto& one : checked) {
    if (!one) break;
    if (!*one) return std::unexpected(one->error());
    verified.push_back(std::move(**one));
  }
  return verified;
}

Result<Verified> Pass::open_change(const ChangeWire& change) {
  auto opened = record::open(space_key_, state_.space_id, change.record_key, change.epoch, change.ciphertext);
  if (!opened) return std::unexpected(opened.error());
  auto payload = Payload::parse(ByteView(*opened));
  if (!payload) return std::unexpected(payload.error());
  auto* record = std::get_if<Record>(&payload->value);
  auto* held = std::get_if<Payload::Held>(&payload->value);
  const auto& table = record ? record->table : held->table;
  // Rows are tracked under lower-case ids, whatever case the sender wrote.
  auto& id = record ? record->id : held->id;
  id = unicode::ascii_lower(id);
  if (crypto::record_key(index_key_, table, id) != change.record_key) {
    return std::unexpected(SyncError::crypto(fmt::format("record {} names another row", change.record_key)));
  }
  auto verified = Verified::of(change);
  verified.payload = std::move(*payload);
  return verified;
}

// The row a record key belongs to: the row holding the key, else a row of a
// record table whose table and id give it, else a row kept under the key.
Result<std::optional<store::SyncRow>> Pass::row_of_key(const std::string& record_key) {
  auto found = store::find_row_by_record_key(conn_, record_key);
  if (!found || (*found && (*found)->table != store::UNREAD_TABLE)) return found;
  auto unkeyed = store::rows_without_record_key(conn_);
  if (!unkeyed) return std::unexpected(unkeyed.error());
  for (auto& row : *unkeyed) {
    if (crypto::record_key(index_key_, row.table, row.row_id) == record_key) return std::move(row);
  }
  return found;
}

// Keeps the row's data, clock and pending edits; only its base moves on, so
// that a later version, or an edit pushed over this one, is taken as usual.
Result<void> Pass::hold_unreadable(uint64_t seq, const std::string& record_key, const SyncError& error) {
  auto found = row_of_key(record_key);
  if (!found) return std::unexpected(found.error());
  store::SyncRow row =
      *found ? std::move(**found) : store::SyncRow::new_row(std::string(store::UNREAD_TABLE), record_key);
  if (row.server_seq >= static_cast<int64_t>(seq)) return {};
  row.record_key = record_key;
  row.server_seq = static_cast<int64_t>(seq);
  row.error = fmt::format("{}{}", kUnreadable, error.display());
  log().error("kept change {} of record {} ({} {}) unread: {}", seq, record_key, row.table, row.row_id,
              error.display());
  return store::save_row(conn_, row);
}

Result<void> Pass::merge_one(const Verified& item, store::ColumnCache& columns) {
  auto seq = static_cast<int64_t>(item.seq);
  if (item.pushed) return store::mark_pushed(conn_, *item.pushed, seq);
  if (item.unreadable) return hold_unreadable(item.seq, item.record_key, *item.unreadable);
  if (item.unopened) {
    // Already merged when the row holds its sequence; otherwise opened now.
    auto found = store::find_row(conn_, item.own->table, item.own->row_id);
    if (!found) return std::unexpected(found.error());
    if (*found && (*found)->server_seq >= seq) return {};
    auto opened = open_change(*item.unopened);
    if (!opened) return hold_unreadable(item.seq, item.record_key, opened.error());
    return merge_one(*opened, columns);
  }
  const auto& payload = item.payload;
  const auto& table = payload.record() ? payload.record()->table : payload.held()->table;
  const auto& id = payload.record() ? payload.record()->id : payload.held()->id;
  auto found = store::find_row(conn_, table, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    found = store::find_row_by_record_key(conn_, item.record_key);
    if (!found) return std::unexpected(found.error());
    // A row kept for an unread version gives way to the record's own row.
    if (*found && (*found)->table == store::UNREAD_TABLE) found->reset();
  }
  store::SyncRow row = *found ? std::move(**found) : store::SyncRow::new_row(table, id);
  if (row.server_seq >= seq) return {};
  const auto previous_seq = row.server_seq;
  const auto previous_hlc = row.hlc;
  row.record_key = item.record_key;
  row.server_seq = seq;
  // An unread version is behind this one now.
  if (row.error && row.error->starts_with(kUnreadable)) row.error.reset();
  if (const auto* held = payload.held()) {
    row.held_record = held->canonical;
    return store::save_row(conn_, row);
  }
  const Record& record = *payload.record();
  // Only a version newer than the one the row holds is applied, local edits
  // or not, so a replayed older version never rolls the row back.
  std::optional<Hlc> local = row.hlc;
  if (!local && row.dirty > 0) local = stamp(row.changed_ms);
  if (local && !(record.hlc > *local)) {
    raise_clock(record.hlc);
    row.hlc = local;
    if (row.dirty > 0) row.held_record.reset();
    return store::save_row(conn_, row);
  }
  raise_clock(record.hlc);
  Result<fields::FieldMap> applied = fields::FieldMap::object();
  if (store::is_record_table(record.table)) {
    if (record.deleted) {
      auto deleted = store::delete_local_row(conn_, record.table, record.id, &columns);
      if (!deleted) applied = std::unexpected(deleted.error());
    } else {
      applied = store::write_fields(conn_, record.table, record.id, record.fields, &columns);
    }
  }
  row.held_record.reset();
  if (!applied) {
    // The row keeps its clock and base, so a later pass can retry it.
    row.server_seq = previous_seq;
    row.hlc = previous_hlc;
    row.error = fmt::format("could not apply the synced version: {}", applied.error().display());
  } else {
    row.dirty = 0;
    row.hlc = record.hlc;
    row.unknown_fields = std::move(*applied);
    row.error.reset();
  }
  return store::save_row(conn_, row);
}

Result<void> Pass::merge_all(const std::vector<Verified>& verified) {
  auto before = state_;
  auto done = in_transaction(conn_, [&]() -> Result<void> {
    store::ColumnCache columns;
    for (const auto& item : verified) {
      if (auto merged = merge_one(item, columns); !merged) return merged;
    }
    if (auto dropped = store::drop_superseded_unread_rows(conn_); !dropped) return dropped;
    return store::save_state(conn_, state_);
  });
  if (!done) state_ = std::move(before);
  return done;
}

Result<void> Pass::pull() {
  auto fetch = [this](int64_t after) {
    return std::async(std::launch::async,
                      [this, after] { return api_.changes(static_cast<uint64_t>(after)); });
  };
  auto next = fetch(state_.cursor);
  while (true) {
    auto page = next.get();
    if (!page) return std::unexpected(page.error());
    // A change past the head would carry the cursor past changes to come.
    for (const auto& change : page->changes) {
      if (change.seq > page->head_seq) {
        return std::unexpected(SyncError::unexpected_data(
            fmt::format("change {} lies beyond the head sequence {}", change.seq, page->head_seq)));
      }
    }
    if (auto raised = raise_head(page->head_seq); !raised) return raised;
    // Authors are looked up before the next page is asked for, so that no
    // two requests of the pass overlap.
    auto unknown = [&] {
      return std::ranges::any_of(
          page->changes, [&](const ChangeWire& c) { return !authors_.contains(c.author_sync_device_id); });
    };
    if (unknown()) {
      if (auto refreshed = refresh_authors(); !refreshed) return refreshed;
    }
    const bool authors_known = !unknown();
    int64_t page_end = state_.cursor;
    for (const auto& change : page->changes) page_end = std::max(page_end, static_cast<int64_t>(change.seq));
    // The next page is asked for while this one is checked and merged;
    // dropped when this one fails.
    if (page->has_more && !page->changes.empty() && authors_known) next = fetch(page_end);
    auto checked = verify_page(page->changes, authors_known);
    if (!checked) return std::unexpected(checked.error());
    auto& verified = *checked;
    if (verified.empty()) return store::save_state(conn_, state_);
    report_.pulled += static_cast<uint32_t>(verified.size());
    state_.cursor = page_end;
    if (auto merged = merge_all(verified); !merged) return merged;
    if (!page->has_more) return {};
  }
}

}  // namespace

Result<SyncReport> SyncEngine::sync() {
  std::lock_guard lock(conn_mutex_);
  auto state = store::load_state(conn_);
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(SyncError::of(SyncError::Kind::NotEnrolled));
  api_.open_session();
  auto outcome = run_pass(**state);
  api_.close_session();
  auto latest = store::load_state(conn_);
  if (!latest) return std::unexpected(latest.error());
  if (*latest) {
    (*latest)->last_error = outcome ? std::nullopt : std::optional<std::string>(outcome.error().display());
    if (auto saved = store::save_state(conn_, **latest); !saved) return std::unexpected(saved.error());
  }
  return outcome;
}

Result<SyncReport> SyncEngine::run_pass(const store::SyncState& state) {
  auto key = space_key();
  if (!key) return std::unexpected(key.error());
  Pass pass(conn_, api_, *keystore_, state, *key);
  crypto::wipe(*key);
  if (auto authors = pass.refresh_authors(); !authors) return std::unexpected(authors.error());
  if (auto pushed = pass.push(); !pushed) return std::unexpected(pushed.error());
  if (auto pulled = pass.pull(); !pulled) return std::unexpected(pulled.error());
  return pass.report();
}

}  // namespace tavrin_sync_core::engine
