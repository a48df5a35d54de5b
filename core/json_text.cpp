#include "core/json_text.h"

#include <fmt/format.h>

#include <set>

namespace tavrin_core::json_text {
namespace {

using Json = nlohmann::ordered_json;
using Path = RepeatedKeys::Path;

// Path steps: members and elements apart, so key "0" is not element 0.
std::string member_step(std::string_view key) { return fmt::format("k{}", key); }
std::string element_step(size_t index) { return fmt::format("i{}", index); }

struct TooDeep {};

// Notes repeats while the text is parsed. Only the current path is kept,
// so each event costs at most the depth bound.
struct Parser {
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
    std::string key;   // of the member being read
    size_t index = 0;  // of the element being read
  };

  std::vector<Frame> frames;
  Path path;  // of the innermost open value
  RepeatedKeys::Found found;

  bool on_event(int depth, Json::parse_event_t event, const Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (depth >= max_depth) throw TooDeep{};  // depth counts the enclosing values
        if (!frames.empty()) path.push_back(child_step());
        frames.push_back({event == E::object_start, {}, {}, 0});
        break;
      case E::key: on_key(parsed.get_ref<const std::string&>()); break;
      case E::object_end:
      case E::array_end:
        frames.pop_back();
        if (!frames.empty()) path.pop_back();
        count_element();
        break;
      case E::value: count_element(); break;
    }
    return true;
  }

  std::string child_step() const {
    const Frame& parent = frames.back();
    return parent.is_object ? member_step(parent.key) : element_step(parent.index);
  }

  void on_key(const std::string& key) {
    Frame& frame = frames.back();
    if (!frame.keys.insert(key).second) {
      // The earlier value is dropped, and with it what was noted inside it:
      // every path below it sorts in one stretch after it.
      path.push_back(member_step(key));
      auto from = found.lower_bound(path);
      auto to = from;
      while (to != found.end() && to->first.size() >= path.size() &&
             std::equal(path.begin(), path.end(), to->first.begin()))
        ++to;
      found.erase(from, to);
      path.pop_back();
      found.try_emplace(path, key);
    }
    frame.key = key;
  }

  void count_element() {
    if (!frames.empty() && !frames.back().is_object) ++frames.back().index;
  }
};

}  // namespace

RepeatedKeys RepeatedKeys::member(std::string_view key) const {
  Path at = at_;
  at.push_back(member_step(key));
  return RepeatedKeys(found_, std::move(at));
}

RepeatedKeys RepeatedKeys::element(size_t index) const {
  Path at = at_;
  at.push_back(element_step(index));
  return RepeatedKeys(found_, std::move(at));
}

std::optional<std::string> RepeatedKeys::repeated() const {
  if (!found_) return std::nullopt;
  auto it = found_->find(at_);
  if (it == found_->end()) return std::nullopt;
  return it->second;
}

std::expected<Parsed, std::string> parse(std::string_view text) {
  Parser parser;
  Json value;
  try {
    value = Json::parse(text, [&parser](int depth, Json::parse_event_t event, Json& parsed) {
      return parser.on_event(depth, event, parsed);
    });
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("values nested deeper than {} levels", max_depth));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto found = std::make_shared<const RepeatedKeys::Found>(std::move(parser.found));
  return Parsed{std::move(value), RepeatedKeys(std::move(found), {})};
}

}  // namespace tavrin_core::json_text
