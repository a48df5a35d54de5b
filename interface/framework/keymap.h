#pragma once

// Keystrokes ("ctrl-shift-s"), actions and their registry, key contexts,
// and the keymap that matches typed keystrokes against key bindings.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the Super key ("cmd", "super", "win")
  bool function = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// One key press: modifiers and a lower-case key name ("a", "escape", "f5", "left").
struct Keystroke {
  Modifiers modifiers;
  std::string key;
  std::string key_char;  // the text the press types, if any
  // The platform's code of the physical key (an X11 or xkb keycode), 0 when unknown.
  std::uint32_t native_code = 0;

  // "ctrl-shift-s", "escape", "cmd-,"; a lone "-" is the minus key.
  static std::expected<Keystroke, std::string> parse(std::string_view text);
  bool matches(const Keystroke& bound) const { return modifiers == bound.modifiers && key == bound.key; }
  std::string to_string() const;
};

// A named command. Unit actions carry no data and are made from their name.
class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
};

template <class Self>
class UnitAction : public Action {
 public:
  std::string_view name() const override { return Self::kName; }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Self>(); }
};

// Declares a unit action type: TAVRIN_ACTION(Quit, "tavrin::Quit").
#define TAVRIN_ACTION(Type, Name)                             \
  struct Type final : ::tavrin::framework::UnitAction<Type> { \
    static constexpr std::string_view kName = Name;           \
  }

// Unit actions by name ("namespace::Name").
class ActionRegistry {
 public:
  template <class A>
  void add() {
    add_factory(std::string(A::kName), [] { return std::unique_ptr<Action>(std::make_unique<A>()); });
  }
  void add_factory(std::string name, std::function<std::unique_ptr<Action>()> make);
  std::unique_ptr<Action> build(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, std::function<std::unique_ptr<Action>()>>> factories_;
};

// A set of identifiers that an element puts on the key-dispatch path.
struct KeyContext {
  std::vector<std::string> identifiers;
  static KeyContext parse(std::string_view text);  // identifiers separated by blanks
  bool contains(std::string_view id) const;
  bool empty() const { return identifiers.empty(); }
};

struct KeyBinding {
  KeyBinding(std::string_view keys, const Action& action, std::optional<std::string> context = std::nullopt);
  KeyBinding(const KeyBinding& o);
  KeyBinding& operator=(const KeyBinding& o);
  KeyBinding(KeyBinding&&) = default;
  KeyBinding& operator=(KeyBinding&&) = default;

  std::vector<Keystroke> keystrokes;
  std::unique_ptr<Action> action;
  std::optional<std::string> context;
};

// What a keystroke sequence resolves to on a context path.
struct KeymapMatch {
  std::vector<const KeyBinding*> bindings;  // in precedence order, best first
  bool pending = false;                     // a longer binding starts with these keystrokes
};

// Bindings in registration order. A binding in a deeper context wins over one
// in a shallower context; at the same depth the later registration wins;
// bindings without a context rank below every context.
class Keymap {
 public:
  void add(std::vector<KeyBinding> bindings);
  void clear() { bindings_.clear(); }
  KeymapMatch match(const std::vector<Keystroke>& typed, const std::vector<KeyContext>& path) const;
  std::vector<const KeyBinding*> bindings_for_action(std::string_view action) const;
  std::size_t size() const { return bindings_.size(); }
  const std::vector<KeyBinding>& bindings() const { return bindings_; }

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace tavrin::framework
