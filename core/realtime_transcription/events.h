#pragma once
// Server events of the realtime transcription socket and the transcript
// assembled from them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Texts of the session's items in the order they were first named.
class TranscriptAccumulator {
 public:
  void ensure_ordered(const std::string& item_id);
  void record_delta(const std::string& item_id, std::string_view delta);
  void record_committed(const std::string& item_id);
  void record_completed(const std::string& item_id, std::string transcript);

  // Each item's completed text, else its partial text, trimmed; blank ones
  // are skipped; joined with one space.
  std::string combined() const;

  const std::vector<std::string>& order() const { return order_; }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::string, std::less<>> partials_;
  std::map<std::string, std::string, std::less<>> completed_;
};

// Text of a binary message: invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavrin_core::realtime_transcription
