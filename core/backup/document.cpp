/*
 * Converts a BackupDocument to JSON text and back. Writing builds an ordered nlohmann tree and
 * dumps it; reading uses the separate strict_json parser, whose objects are wrapped in Fields and
 * read field by field through a Reader. The key names in each read function and its to_json
 * counterpart must agree, or an exported file will not read back. Reading returns either a
 * complete document or one error text, not a partly filled document.
 */
#include "core/backup/document.h"

#include <fmt/chrono.h>

#include <nlohmann/json.hpp>

#include "core/strict_json.h"

namespace tavrin_core::backup {

namespace {

using strict_json::Fields;
using strict_json::Value;
using Json = nlohmann::ordered_json;

template <class T>
using Read = std::expected<T, std::string>;

// Assigns each read value or keeps the first error.
struct Reader {
  // Once set, later results are dropped, so the error that survives is the first in the order of
  // the calls, not in the order of the file. The reads themselves still run, since arguments are
  // evaluated before the call.
  std::optional<std::string> error;
  template <class T, class U>
  void operator()(T& into, Read<U> read) {
    if (error) return;
    if (!read) {
      error = std::move(read.error());
      return;
    }
    into = std::move(*read);
  }
};

// The order of the calls decides which error is returned: if both "name" and "usage" are wrong,
// the text is about "name". The optional reads leave it to the importer to choose a default.
Read<BackupPrompt> read_prompt(const Value& value) {
  auto fields = Fields::of(value, "BackupPrompt");
  if (!fields) return std::unexpected(fields.error());
  BackupPrompt p;
  Reader r;
  r(p.id, fields->text("id"));
  r(p.name, fields->text("name"));
  r(p.instructions, fields->text("instructions"));
  r(p.prompt, fields->text("prompt"));
  r(p.reasoning, fields->optional_text("reasoning"));
  r(p.usage, fields->integer("usage"));
  r(p.isPinned, fields->flag("isPinned"));
  r(p.optimized, fields->flag("optimized"));
  r(p.reasoningAuto, fields->optional_flag("reasoningAuto"));
  r(p.onlyWhenAsked, fields->optional_flag("onlyWhenAsked"));
  if (r.error) return std::unexpected(*r.error);
  return p;
}

Read<BackupAppSetting> read_app_setting(const Value& value) {
  auto fields = Fields::of(value, "BackupAppSetting");
  if (!fields) return std::unexpected(fields.error());
  BackupAppSetting a;
  Reader r;
  r(a.id, fields->text("id"));
  r(a.appName, fields->text("appName"));
  r(a.bundleIdentifier, fields->text("bundleIdentifier"));
  r(a.appPath, fields->text("appPath"));
  r(a.dictationPromptId, fields->text("dictationPromptId"));
  r(a.anchoredPromptId, fields->optional_text("anchoredPromptId"));
  r(a.sessionPromptId, fields->text("sessionPromptId"));
  r(a.preventAutoPaste, fields->flag("preventAutoPaste"));
  r(a.autoPauseDictationSessions, fields->flag("autoPauseDictationSessions"));
  r(a.autoPromptIds, fields->optional_text("autoPromptIds"));
  if (r.error) return std::unexpected(*r.error);
  return a;
}

Read<BackupDictionaryEntry> read_dictionary_entry(const Value& value) {
  auto fields = Fields::of(value, "BackupDictionaryEntry");
  if (!fields) return std::unexpected(fields.error());
  BackupDictionaryEntry d;
  Reader r;
  r(d.id, fields->text("id"));
  r(d.findText, fields->text("findText"));
  r(d.replaceText, fields->text("replaceText"));
  r(d.isRegex, fields->flag("isRegex"));
  r(d.isCaseSensitive, fields->flag("isCaseSensitive"));
  r(d.isSmart, fields->optional_flag("isSmart"));
  if (r.error) return std::unexpected(*r.error);
  return d;
}

// Keeps an absent section apart from an empty one: without the key the optional is empty, while []
// gives a vector of size 0. One bad record fails the whole section, and the good ones before it
// are discarded.
template <class T, class F>
Read<std::optional<std::vector<T>>> section(const Fields& fields, std::string_view key, F read_one) {
  const Value* value = fields.optional(key);
  if (!value) return std::optional<std::vector<T>>{};
  if (value->kind != Value::Kind::Array)
    return std::unexpected("invalid type: " + value->describe() + ", expected a sequence" +
                           strict_json::at(value->end));
  // The parsed array's size is known, so the storage is reserved once.
  std::vector<T> records;
  records.reserve(value->items.size());
  for (const auto& item : value->items) {
    auto record = read_one(item);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return std::optional(std::move(records));
}

// ordered_json writes keys in the order they are first assigned, so these lines fix the layout of
// the file. An optional without a value is written as null and its key stays.
Json to_json(const BackupPrompt& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["instructions"] = p.instructions;
  j["prompt"] = p.prompt;
  // Both branches are wrapped in Json because the conditional operator needs one common type.
  j["reasoning"] = p.reasoning ? Json(*p.reasoning) : Json(nullptr);
  j["usage"] = p.usage;
  j["isPinned"] = p.isPinned;
  j["optimized"] = p.optimized;
  j["reasoningAuto"] = p.reasoningAuto ? Json(*p.reasoningAuto) : Json(nullptr);
  j["onlyWhenAsked"] = p.onlyWhenAsked ? Json(*p.onlyWhenAsked) : Json(nullptr);
  return j;
}

Json to_json(const BackupAppSetting& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["appName"] = a.appName;
  j["bundleIdentifier"] = a.bundleIdentifier;
  j["appPath"] = a.appPath;
  j["dictationPromptId"] = a.dictationPromptId;
  j["anchoredPromptId"] = a.anchoredPromptId ? Json(*a.anchoredPromptId) : Json(nullptr);
  j["sessionPromptId"] = a.sessionPromptId;
  j["preventAutoPaste"] = a.preventAutoPaste;
  j["autoPauseDictationSessions"] = a.autoPauseDictationSessions;
  j["autoPromptIds"] = a.autoPromptIds ? Json(*a.autoPromptIds) : Json(nullptr);
  return j;
}

Json to_json(const BackupDictionaryEntry& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["findText"] = d.findText;
  j["replaceText"] = d.replaceText;
  j["isRegex"] = d.isRegex;
  j["isCaseSensitive"] = d.isCaseSensitive;
  j["isSmart"] = d.isSmart ? Json(*d.isSmart) : Json(nullptr);
  return j;
}

template <class T>
Json array_of(const std::vector<T>& records) {
  // Starts as an array so that an empty list is dumped as [] and not as null.
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

}  // namespace

std::string format_iso8601_seconds(support::UtcTime time) {
  // Rounds down to the whole second: 12:00:00.900 becomes 12:00:00Z. An export time therefore
  // loses its fraction on the way through a file.
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", seconds);
}

std::optional<support::UtcTime> parse_iso8601_seconds(std::string_view text) {
  return support::parse_rfc3339(text);
}

std::expected<std::string, BackupError> encode(const BackupDocument& document) {
  try {
    Json root = Json::object();
    root["schemaVersion"] = document.schemaVersion;
    root["exportedAt"] = format_iso8601_seconds(document.exportedAt);
    // Sections that were not chosen get no key at all, unlike unset fields inside a record, which
    // are written as null.
    if (document.prompts) root["prompts"] = array_of(*document.prompts);
    if (document.appSettings) root["appSettings"] = array_of(*document.appSettings);
    if (document.dictionary) root["dictionary"] = array_of(*document.dictionary);
    std::string out;
    out.reserve(128);
    out = root.dump(2);
    return out;
  } catch (const nlohmann::json::exception& error) {
    // dump() throws on a string that is not valid UTF-8, so one such stored text makes the export
    // fail with an error instead of an exception.
    return std::unexpected(BackupError::other(error.what()));
  }
}

std::expected<BackupDocument, std::string> read_document(std::string_view bytes) {
  auto root = strict_json::parse(bytes);
  if (!root) return std::unexpected(root.error());
  auto fields = Fields::of(*root, "BackupDocument");
  if (!fields) return std::unexpected(fields.error());
  BackupDocument document;
  Reader r;
  // The version is only read here; import_backup compares it with schema_version.
  r(document.schemaVersion, fields->integer("schemaVersion"));
  std::string exported_at;
  r(exported_at, fields->text("exportedAt"));
  // Without this test, a missing exportedAt would leave the text empty, and the failed date parse
  // would replace the first error.
  if (!r.error) {
    auto parsed = parse_iso8601_seconds(exported_at);
    if (!parsed) {
      // The lookup is dereferenced unchecked because the text read of the same key has just
      // succeeded. It is repeated to get the position for the message.
      r.error = "input contains invalid characters: not an RFC 3339 date-time" +
                strict_json::at((*fields->required("exportedAt"))->end);
    } else {
      document.exportedAt = *parsed;
    }
  }
  // The three sections are parsed even after an earlier error, but the Reader then ignores their
  // results.
  r(document.prompts, section<BackupPrompt>(*fields, "prompts", read_prompt));
  r(document.appSettings, section<BackupAppSetting>(*fields, "appSettings", read_app_setting));
  r(document.dictionary, section<BackupDictionaryEntry>(*fields, "dictionary", read_dictionary_entry));
  if (r.error) return std::unexpected(*r.error);
  return document;
}

}  // namespace tavrin_core::backup
