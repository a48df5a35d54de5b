#pragma once
// Server events of the realtime transcription socket and the transcript
// assembled from them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tavrin_core::realtime_transcription {

struct TranscriptionEvent {
  struct SessionUpdated {
    bool operator==(const SessionUpdated&) const = default;
  };
  struct Delta {
    std::string item_id;
    std::string delta;
    bool operator==(const Delta&) const = default;
  };
  struct Completed {
    std::string item_id;
    std::string transcript;
    bool operator==(const Completed&) const = default;
  };
  struct Failed {
    std::string item_id;
    bool operator==(const Failed&) const = default;
  };
  struct Committed {
    std::optional<std::string> item_id;
    bool operator==(const Committed&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<SessionUpdated, Delta, Completed, Failed, Committed, Error> value;

  // Nothing for text that is not one of the six known events with its
  // string fields.
  static std::optional<TranscriptionEvent> parse(std::string_view text);

  bool operator==(const TranscriptionEvent&) const = default;
};

// Texts of the session's items in the order they were first named. Every
// call costs one map look-up.
class TranscriptAccumulator {
 public:
  void ensure_ordered(const std::string& item_id);
  void record_delta(const std::string& item_id, std::string_view delta);
  void record_committed(const std::string& item_id);
  void record_completed(const std::string& item_id, std::string transcript);
  // The item `to` takes the place of `from`, whose texts are dropped; an
  // earlier place of `to` is given up.
  void replace(const std::string& from, const std::string& to);
  // Drops the item's partial and completed texts; its place stays.
  void forget_text(const std::string& item_id);

  // Each item's completed text, else its partial text, trimmed; blank ones
  // are skipped; joined with one space.
  std::string combined() const;

  std::vector<std::string> order() const;

 private:
  struct Item {
    std::size_t place = 0;
    std::string partial;
    std::optional<std::string> completed;
  };
  Item& item(const std::string& item_id);

  // Ids by place; a place whose item moved or left holds nothing.
  std::vector<std::optional<std::string>> places_;
  std::unordered_map<std::string, Item> items_;
};

}  // namespace tavrin_core::realtime_transcription
