/*
 * Builds and converts the engine's records: fresh ids, new transcriptions and application
 * defaults, prompt drafts and options, packed texts and enum names. The factories that make new
 * records take their ids from `new_id`; prompt texts are trimmed or tested for blankness with the
 * Unicode helpers.
 */
#include "core/models.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "core/support/unicode.h"

namespace tavrin_core::models {

namespace unicode = support::unicode;

PackedText::PackedText(std::string_view text) {
  // Leaves `bytes_` null, which is what `empty()` tests.
  if (text.empty()) return;
  // Checked before the cast, which would otherwise cut the length: 2^32 + 5 bytes would be
  // recorded as 5.
  if (text.size() > UINT32_MAX) throw std::length_error("a packed text holds at most 4 GiB");
  const auto size = static_cast<std::uint32_t>(text.size());
  bytes_ = new char[sizeof size + text.size()];
  std::memcpy(bytes_, &size, sizeof size);
  std::memcpy(bytes_ + sizeof size, text.data(), text.size());
}

std::string new_id() {
  // The static makes `sodium_init` run once, before the first random bytes are drawn, even with
  // several threads calling.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // The mask keeps the low four bits and sets the high four to 4: 0xFF becomes 0x4F.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps six random bits under the top bits 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters with the
    // hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 0x0F]);
  }
  return out;
}

Transcription Transcription::create(std::string message, std::string message_raw) {
  Transcription t;
  t.id = new_id();
  t.message = std::move(message);
  t.messageRaw = std::move(message_raw);
  t.createdAt = support::now_utc();
  t.status = "completed";
  return t;
}

PromptReasoning PromptReasoning::normalized(std::string_view stored) {
  return unicode::to_lower(unicode::trim(stored)) == "smart" ? Smart : Fast;
}

// The id is not touched either, so the edited prompt remains the same record.
void PromptDraft::apply_to(Prompt& target) const {
  target.name = std::string(unicode::trim(name));
  target.instructions = std::string(unicode::trim(instructions));
  target.prompt = std::string(unicode::trim(prompt));
  target.isPinned = isPinned;
  target.optimized = optimized;
  target.onlyWhenAsked = onlyWhenAsked;
}

PromptOption PromptOption::from(const Prompt& p) {
  return PromptOption{p.id, p.name, p.instructions, p.prompt, p.reasoning, p.onlyWhenAsked};
}

PromptOption PromptOption::builtin(std::string id, std::string name) {
  return PromptOption{std::move(id), std::move(name), {}, {}, PromptReasoning::Fast, false};
}

PromptOption PromptOption::clean() { return builtin("none", "Clean"); }

// White space alone counts as nothing, so `clean()`, with both texts empty, gives false.
bool PromptOption::processes_prompt() const {
  return !unicode::is_blank(instructions) || !unicode::is_blank(prompt);
}

AppPromptDefault AppPromptDefault::for_application(const InstalledApplication& app) {
  AppPromptDefault d;
  d.id = new_id();
  d.appName = app.name;
  d.bundleIdentifier = app.bundle_identifier;
  d.appPath = app.path;
  return d;
}

std::string_view name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return "Microphone";
    case PermissionKind::TextInsertion: return "TextInsertion";
    case PermissionKind::GlobalShortcuts: return "GlobalShortcuts";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new kind lacks a name.
  return "";
}

std::string_view name(DataTable table) {
  switch (table) {
    case DataTable::Prompts: return "Prompts";
    case DataTable::DictionaryEntries: return "DictionaryEntries";
    case DataTable::Transcriptions: return "Transcriptions";
    case DataTable::Sessions: return "Sessions";
    case DataTable::AppPromptDefaults: return "AppPromptDefaults";
  }
  return "";
}

}  // namespace tavrin_core::models
