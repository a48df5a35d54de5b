#pragma once

// Element ids: a text, an integer or a (text, index) pair, unique among
// siblings; their path from the root keys element state.

#include <cstdint>
#include <string>
#include <variant>

namespace tavrin::framework {

// An element's identity among its siblings: a text, an integer, or a (text, index) pair.
struct ElementId {
  std::variant<std::string, std::uint64_t, std::pair<std::string, std::uint64_t>> value;

  ElementId(const char* s) : value(std::string(s)) {}
  ElementId(std::string s) : value(std::move(s)) {}
  ElementId(std::uint64_t n) : value(n) {}
  ElementId(int n) : value(static_cast<std::uint64_t>(n)) {}
  ElementId(std::string s, std::uint64_t i) : value(std::pair{std::move(s), i}) {}

  // A key part that cannot collide between the three forms.
  std::string key() const;
  friend bool operator==(const ElementId&, const ElementId&) = default;
};

inline std::string ElementId::key() const {
  std::string out;
  auto append_escaped = [&out](const std::string& s) {
    for (char c : s) {
      if (c == '/' || c == '\\' || c == '#' || c == ':') out += '\\';
      out += c;
    }
  };
  if (auto* s = std::get_if<std::string>(&value)) {
    out += "s:";
    append_escaped(*s);
  } else if (auto* n = std::get_if<std::uint64_t>(&value)) {
    out += '#';
    out += std::to_string(*n);
  } else {
    auto& p = std::get<std::pair<std::string, std::uint64_t>>(value);
    out += "p:";
    append_escaped(p.first);
    out += '#';
    out += std::to_string(p.second);
  }
  return out;
}

}  // namespace tavrin::framework
