// The launch socket: the line another process of this user wrote (any
// bytes), and the USER value the socket's file is named after.
//
// Input: the first byte splits the rest into a USER value and the line.
// A line that is taken gives words with no white space and no empty word,
// that a later launch writes back as the same line; only "dictation start",
// "dictation stop" and "dictation toggle" ask for dictation; the user's part
// of the socket's name is always one plain file-name component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/shortcut.h"
#include "core/support/unicode.h"
#include "interface/platform/launch_line.h"

namespace {

namespace instance = tavrin::platform::instance;
namespace unicode = tavrin_core::support::unicode;
using tavrin_core::shortcut::DictationRequest;

void check(bool holds) {
  if (!holds) std::abort();
}

bool has_white_space(std::string_view word) {
  for (std::size_t pos = 0; pos < word.size();)
    if (unicode::is_white_space(unicode::next_char(word, pos))) return true;
  return false;
}

// The line with its white space taken out.
std::string without_white_space(std::string_view line) {
  std::string out;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t start = pos;
    if (!unicode::is_white_space(unicode::next_char(line, pos))) out.append(line.substr(start, pos - start));
  }
  return out;
}

void check_user(std::string_view user) {
  const std::string part = instance::socket_user(user, 1000);
  check(part != "." && part != ".." && part.find('/') == std::string::npos &&
        part.find('\0') == std::string::npos && unicode::is_valid_utf8(part));
  // A plain name is kept as it is; anything else becomes the user id.
  check(part == user || part == "1000" || (part.empty() && !unicode::is_valid_utf8(user)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::size_t split = std::min<std::size_t>(static_cast<uint8_t>(input[0]), input.size() - 1);
  check_user(input.substr(1, split));
  const std::string_view line = input.substr(1 + split);

  auto words = instance::launch_arguments(line);
  if (!words) {
    check(line.size() > instance::kLineLimit || !unicode::is_valid_utf8(line));
    return 0;
  }
  check(!words->empty() && words->front().empty());
  std::string joined;
  for (std::size_t i = 1; i < words->size(); ++i) {
    check(!(*words)[i].empty() && !has_white_space((*words)[i]));
    joined += (*words)[i];
  }
  check(joined == without_white_space(line));

  // What a later launch writes for these words reads back as the same words.
  const std::string written = instance::launch_line(*words);
  check(written.back() == '\n');
  if (written.size() <= instance::kLineLimit) check(instance::launch_arguments(written) == words);

  const auto request = tavrin_core::shortcut::dictation_request_from_arguments(*words);
  if (request) {
    static constexpr std::string_view kActions[] = {"start", "stop", "toggle"};
    check(words->size() == 3 && (*words)[1] == "dictation" &&
          (*words)[2] == kActions[static_cast<std::size_t>(*request)]);
  } else {
    check(words->size() != 3 || (*words)[1] != "dictation" ||
          ((*words)[2] != "start" && (*words)[2] != "stop" && (*words)[2] != "toggle"));
  }
  return 0;
}
