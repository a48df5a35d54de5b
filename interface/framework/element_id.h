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
  auto esc = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '/' || c == '\\' || c == '#' || c == ':') out += '\\';
      out += c;
    }
    return out;
  };
  if (auto* s = std::get_if<std::string>(&value)) return "s:" + esc(*s);
  if (auto* n = std::get_if<std::uint64_t>(&value)) return "#" + std::to_string(*n);
  auto& p = std::get<std::pair<std::string, std::uint64_t>>(value);
  return "p:" + esc(p.first) + "#" + std::to_string(p.second);
}

}  // namespace tavrin::framework
