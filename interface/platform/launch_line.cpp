/*
 * Turns program arguments into the one line of text that crosses the launch socket, turns such a
 * line back into words, and picks the user's part of the socket's file name.
 */
#include "interface/platform/launch_line.h"

#include "core/support/unicode.h"

namespace tavrin::platform::instance {

namespace unicode = tavrin_core::support::unicode;

namespace {

bool plain_component(std::string_view name) {
  if (name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

}  // namespace

std::string launch_line(std::span<const std::string> arguments) {
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) line += ' ';
    line += arguments[i];
  }
  line += '\n';
  return line;
}

std::optional<LaunchArguments> launch_arguments(std::string_view line) {
  // The size is tested first, so an overlong line is refused before its bytes are scanned; exactly
  // kLineLimit bytes still pass.
  if (line.size() > kLineLimit || !unicode::is_valid_utf8(line)) return std::nullopt;
  LaunchArguments words{std::string()};
  std::size_t pos = 0, word_start = std::string_view::npos;
  while (pos < line.size()) {
    std::size_t here = pos;
    char32_t c = unicode::next_char(line, pos);
    // The line feed counts as white space too, so "a  b\n" becomes {"", "a", "b"}: a run of spaces
    // adds no empty words.
    if (unicode::is_white_space(c)) {
      if (word_start != std::string_view::npos)
        words.emplace_back(line.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.emplace_back(line.substr(word_start));
  return words;
}

std::string socket_user(std::optional<std::string_view> user, uid_t uid) {
  if (!user || !unicode::is_valid_utf8(*user)) return {};
  // With uid 1000, "a/b" gives "1000", since a slash would split the socket's file name into
  // folders.
  if (!user->empty() && !plain_component(*user)) return std::to_string(uid);
  return std::string(*user);
}

}  // namespace tavrin::platform::instance
