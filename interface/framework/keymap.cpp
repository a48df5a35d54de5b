/*
 * Turns key text into keystrokes and bindings, and finds the bindings that fit what has been
 * typed. KeyBinding splits its text into a sequence through Keystroke::parse(), and Keymap::add()
 * drops those that came out empty. Keymap::match() then compares the typed keystrokes with each
 * binding and ranks the hits by how deep their context lies in the path. Results point into the
 * keymap's own list, so they hold only until bindings are added.
 */
#include "interface/framework/keymap.h"

#include <algorithm>
#include <cctype>

namespace tavrin::framework {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// Reads modifiers up to the last component, ignoring case: "Ctrl-Shift-P" gives control, shift and
// the key "p". In "ctrl--" the first dash ends the modifier and the second, being the last
// character, is the key.
std::expected<Keystroke, std::string> Keystroke::parse(std::string_view text) {
  Keystroke k;
  if (text.empty()) return std::unexpected("empty keystroke");
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto dash = text.find('-', pos);
    // The last component is the key; "-" may itself be the key.
    if (dash == std::string_view::npos || dash + 1 == text.size() || dash == pos) {
      auto key = text.substr(pos);
      if (key.empty()) return std::unexpected("keystroke without a key: " + std::string(text));
      k.key = lower(key);
      break;
    }
    auto part = lower(text.substr(pos, dash - pos));
    if (part == "ctrl" || part == "control")
      k.modifiers.control = true;
    else if (part == "alt" || part == "option")
      k.modifiers.alt = true;
    else if (part == "shift")
      k.modifiers.shift = true;
    else if (part == "cmd" || part == "super" || part == "win" || part == "platform")
      k.modifiers.platform = true;
    else if (part == "fn")
      k.modifiers.function = true;
    else
      return std::unexpected("unknown modifier \"" + part + "\" in " + std::string(text));
    pos = dash + 1;
  }
  return k;
}

// Modifiers come in a fixed order and under one name each, so different spellings of a keystroke
// give one text: "shift-ctrl-p" becomes "ctrl-shift-p" and "win-x" becomes "cmd-x".
std::string Keystroke::to_string() const {
  std::string s;
  if (modifiers.control) s += "ctrl-";
  if (modifiers.alt) s += "alt-";
  if (modifiers.shift) s += "shift-";
  if (modifiers.platform) s += "cmd-";
  if (modifiers.function) s += "fn-";
  return s + key;
}

void ActionRegistry::add_factory(std::string name, std::function<std::unique_ptr<Action>()> make) {
  for (auto& [n, f] : factories_)
    if (n == name) {
      // Replacing in place keeps each name unique and its position in names() unchanged.
      f = std::move(make);
      return;
    }
  factories_.emplace_back(std::move(name), std::move(make));
}

std::unique_ptr<Action> ActionRegistry::build(std::string_view name) const {
  for (auto& [n, f] : factories_)
    if (n == name) return f();
  return nullptr;
}

std::vector<std::string> ActionRegistry::names() const {
  std::vector<std::string> out;
  for (auto& [n, f] : factories_) out.push_back(n);
  return out;
}

KeyContext KeyContext::parse(std::string_view text) {
  KeyContext c;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    // Leading, repeated and trailing spaces yield no empty identifiers.
    if (end > pos) c.identifiers.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return c;
}

bool KeyContext::contains(std::string_view id) const {
  return std::find(identifiers.begin(), identifiers.end(), id) != identifiers.end();
}

// Stores its own clone of the action, so the caller's may go away.
KeyBinding::KeyBinding(std::string_view keys, const Action& a, std::optional<std::string> ctx)
    : action(a.boxed_clone()), context(std::move(ctx)) {
  std::size_t pos = 0;
  while (pos < keys.size()) {
    auto end = keys.find(' ', pos);
    if (end == std::string_view::npos) end = keys.size();
    if (end > pos) {
      auto k = Keystroke::parse(keys.substr(pos, end - pos));
      if (!k) {
        // A sequence with a bad keystroke binds nothing rather than a shorter sequence.
        keystrokes.clear();
        return;
      }
      keystrokes.push_back(*k);
    }
    pos = end + 1;
  }
}

// The action has a single owner, so a copy needs its own clone.
KeyBinding::KeyBinding(const KeyBinding& o)
    : keystrokes(o.keystrokes), action(o.action ? o.action->boxed_clone() : nullptr), context(o.context) {}

KeyBinding& KeyBinding::operator=(const KeyBinding& o) {
  if (this != &o) {
    keystrokes = o.keystrokes;
    action = o.action ? o.action->boxed_clone() : nullptr;
    context = o.context;
  }
  return *this;
}

void Keymap::add(std::vector<KeyBinding> bindings) {
  // An empty sequence would match before anything is typed, and match() and bindings_for_action()
  // rely on the action being there.
  for (auto& b : bindings)
    if (!b.keystrokes.empty() && b.action) bindings_.push_back(std::move(b));
}

// A binding takes part when the typed keystrokes are a prefix of its sequence and its context, if
// it has one, occurs in the path. Full matches are returned in order; longer ones only set
// pending. Both can happen at once: with "ctrl-k" and "ctrl-k ctrl-s" bound, typing ctrl-k returns
// the first and reports pending.
KeymapMatch Keymap::match(const std::vector<Keystroke>& typed, const std::vector<KeyContext>& path) const {
  struct Ranked {
    const KeyBinding* binding;
    std::size_t depth;
    std::size_t order;
  };
  KeymapMatch result;
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    const auto& b = bindings_[i];
    if (b.keystrokes.size() < typed.size()) continue;
    bool prefix = true;
    for (std::size_t k = 0; k < typed.size() && prefix; ++k) prefix = typed[k].matches(b.keystrokes[k]);
    if (!prefix) continue;
    // Depth 0 is for bindings without a context, which rank below those with one.
    std::size_t depth = 0;
    if (b.context) {
      bool found = false;
      // Searched from the end of the path, so the deepest occurrence counts: a hit at index 2
      // gives depth 3.
      for (std::size_t d = path.size(); d-- > 0;)
        if (path[d].contains(*b.context)) {
          depth = d + 1;
          found = true;
          break;
        }
      if (!found) continue;
    }
    // Tested after the context, so a longer binding that does not apply here never causes a wait.
    if (b.keystrokes.size() > typed.size()) {
      result.pending = true;
      continue;
    }
    ranked.push_back({&b, depth, i});
  }
  // Deeper contexts come first, and at equal depth the binding added later, which lets later
  // bindings override earlier ones.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.order > b.order;
  });
  for (auto& r : ranked) result.bindings.push_back(r.binding);
  return result;
}

// In the order they were added, whatever their context.
std::vector<const KeyBinding*> Keymap::bindings_for_action(std::string_view action) const {
  std::vector<const KeyBinding*> out;
  for (auto& b : bindings_)
    if (b.action->name() == action) out.push_back(&b);
  return out;
}

}  // namespace tavrin::framework
