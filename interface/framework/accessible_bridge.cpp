/*
 * Presents the accessible tree of each frame to Qt's accessibility layer. The factory gives the
 * host window a WindowAccessible, and the nodes below it get NodeAccessible objects when first
 * asked for. These keep a key and look their node up in the current tree at each call, so they
 * outlive the frame they were made in. After a frame, frame_drawn removes the interfaces of
 * vanished nodes and, while accessibility is active, compares the tree with what was last
 * announced and sends events for the differences. Actions go the other way, queued on the host
 * window.
 */
#include "interface/framework/accessible_bridge.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "interface/framework/window.h"

namespace tavrin::framework {

namespace {

// There is no default case, so a compiler's switch warning can point out a role that is added to
// the enum but not here. The last return covers values outside the enum.
QAccessible::Role qrole(Role r) {
  switch (r) {
    case Role::Button: return QAccessible::Button;
    // Qt 6.4's AT-SPI bridge knows no switch or toggle button; a check box
    // carries the same on/off state.
    case Role::Switch: return QAccessible::CheckBox;
    case Role::RadioGroup: return QAccessible::Grouping;
    case Role::RadioButton: return QAccessible::RadioButton;
    case Role::CheckBox: return QAccessible::CheckBox;
    case Role::Text: return QAccessible::StaticText;
    case Role::TextInput: return QAccessible::EditableText;
    case Role::Link: return QAccessible::Link;
    case Role::List: return QAccessible::List;
    case Role::ListItem: return QAccessible::ListItem;
    case Role::Menu: return QAccessible::PopupMenu;
    case Role::MenuItem: return QAccessible::MenuItem;
    case Role::Dialog: return QAccessible::Dialog;
    case Role::Image: return QAccessible::Graphic;
    case Role::Slider: return QAccessible::Slider;
    case Role::Tooltip: return QAccessible::ToolTip;
    case Role::Heading: return QAccessible::Heading;
    case Role::Window: return QAccessible::Window;
    case Role::TabList: return QAccessible::PageTabList;
    case Role::Tab: return QAccessible::PageTab;
    case Role::Alert: return QAccessible::AlertMessage;
    case Role::Notification: return QAccessible::Notification;
    case Role::Group:
    case Role::None: return QAccessible::Grouping;
  }
  return QAccessible::Grouping;
}

// The whole text must be a number: "0.5" gives 0.5, while "50%" and an empty text give nothing.
std::optional<double> number(const std::string& text) {
  bool ok = false;
  double v = QString::fromStdString(text).toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

// A slider whose value is worded, such as "50%", has no number to offer and is presented through
// the text interface instead.
bool has_value_interface(const AccessibilityNode& n) {
  return n.props.role == Role::Slider && number(n.props.value).has_value();
}
// The value and text interfaces exclude each other. A text input has the text interface even while
// empty, other nodes only when they have a value.
bool has_text_interface(const AccessibilityNode& n) {
  return !has_value_interface(n) && (n.props.role == Role::TextInput || !n.props.value.empty());
}

// A byte offset into UTF-8 text as a UTF-16 index.
int utf16_index(const std::string& text, std::size_t byte) {
  // Node offsets count bytes, Qt's count UTF-16 units: in "né!" byte offset 3, after the two-byte
  // é, is index 2. An offset past the end becomes the end.
  byte = std::min(byte, text.size());
  return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(byte)).size());
}

// What was last announced of a node.
struct Announced {
  std::string label, value;
  std::optional<bool> toggled, selected;
  bool disabled = false, showing = true;
  std::optional<std::size_t> caret, anchor;
};

// Showing needs both conditions, so a node scrolled out of its list and one covered by a dialog
// are both announced as hidden.
Announced announced_of(const AccessibilityNode& n) {
  return {n.props.label,    n.props.value,    n.props.toggled,
          n.props.selected, n.props.disabled, !n.clipped && !n.behind_modal,
          n.props.caret,    n.props.anchor};
}

}  // namespace

// The state shared by the interfaces and the announcing steps. It is kept by node key and not by
// index, since an index may belong to another element in the next frame.
struct AccessibleBridge::Impl {
  Window& window;
  // Becomes null when the window is destroyed, which is why its users check it first.
  QPointer<QWindow> host;
  // Interfaces handed out, by node key; they go when their node does.
  std::unordered_map<std::string, QAccessible::Id> ids;
  // What later frames are compared with. A node enters when it is first seen with an interface, or
  // as a new message, and leaves with its interface.
  std::unordered_map<std::string, Announced> announced;
  // A hash of each node's child keys as of the last active frame; the top level is stored under
  // the empty key.
  std::unordered_map<std::string, std::size_t> children_seen;
  std::optional<std::string> focused;

  Impl(Window& w, QWindow& h) : window(w), host(&h) {}
  ~Impl() {
    // Interfaces registered with Qt are deleted through their id. They hold a plain pointer to
    // this object, so they must not outlive it.
    for (auto& [key, id] : ids) QAccessible::deleteAccessibleInterface(id);
  }
  const AccessibilityTree& tree() const { return window.accessibility(); }
  // The pointer leads into the tree's own storage, so it must not be kept until the tree is next
  // filled.
  const AccessibilityNode* node(const std::string& key) const {
    auto i = tree().find(key);
    return i ? tree().node(*i) : nullptr;
  }
  QAccessibleInterface* interface_for(int index);
  QAccessibleInterface* root() const {
    return host ? QAccessible::queryAccessibleInterface(host.data()) : nullptr;
  }
  // Parent -1 stands for the window, so its top-level nodes take the same path as the children of
  // a node.
  QAccessibleInterface* child_of(int parent, int i) {
    auto c = tree().children(parent);
    return i >= 0 && i < static_cast<int>(c.size()) ? interface_for(c[static_cast<std::size_t>(i)]) : nullptr;
  }
  const AccessibleHost* shown_by() const { return dynamic_cast<const AccessibleHost*>(host.data()); }
  QRect screen_rect(const Bounds& b) const {
    const auto* h = shown_by();
    // Node bounds count from the window's corner, Qt wants screen positions. With the window at x
    // = 100, a node at 10.6 gets 110, as fractions are cut off.
    QPoint o = h ? h->accessible_geometry().topLeft() : QPoint();
    return QRect(o.x() + static_cast<int>(b.origin.x), o.y() + static_cast<int>(b.origin.y),
                 static_cast<int>(b.size.width), static_cast<int>(b.size.height));
  }
  QAccessibleInterface* child_at(int parent, int x, int y) {
    auto c = tree().children(parent);
    // Later children are drawn over earlier ones, so the search runs backwards and finds the
    // topmost. Only direct children are tested, not what lies deeper.
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      if (screen_rect(tree().node(*it)->bounds).contains(x, y)) return interface_for(*it);
    return nullptr;
  }
  // Runs the node's action after the current call returns, as a click would.
  void later(const std::string& key, std::function<void()> AccessibilityNode::*which) {
    if (!host) return;
    // The host is the call's context object, so Qt drops the queued call if the window is
    // destroyed before it runs.
    QMetaObject::invokeMethod(
        host.data(),
        [this, key, which] {
          // Frames may have been drawn since the request, so the node is looked up again; if it is
          // gone or has lost the action, nothing happens.
          const AccessibilityNode* n = node(key);
          if (!n || !(n->*which)) return;
          // A copy, because the action may cause the tree to be rebuilt and with it destroy the
          // function while it runs.
          auto fn = n->*which;
          App::UpdateScope scope(window.app());
          fn();
        },
        Qt::QueuedConnection);
  }
  void frame_drawn();
  void drop_gone_interfaces();
  void announce_reorders();
  void announce_changes(const AccessibilityNode& n, QAccessibleInterface* iface, const Announced& was,
                        const Announced& now);
  void announce_notifications();
  void announce_focus();
};

namespace {

// The root of the tree, standing for the window itself. It asks the host for its bridge at each
// call, and answers with empty values once the window is gone.
class WindowAccessible final : public QAccessibleInterface {
 public:
  explicit WindowAccessible(QWindow* w) : w_(w) {}
  bool isValid() const override { return w_ != nullptr && bridge(); }
  QObject* object() const override { return w_; }
  QWindow* window() const override { return w_; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
  QAccessibleInterface* child(int index) const override {
    return bridge() ? bridge()->child_of(-1, index) : nullptr;
  }
  int childCount() const override {
    return bridge() ? static_cast<int>(bridge()->tree().children(-1).size()) : 0;
  }
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override {
    return bridge() ? bridge()->child_at(-1, x, y) : nullptr;
  }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && w_ ? w_->title() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return host() ? host()->accessible_geometry() : QRect(); }
  QAccessible::Role role() const override { return QAccessible::Window; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!host()) return s;
    s.active = host()->accessible_active();
    s.invisible = !host()->accessible_shown();
    return s;
  }
  AccessibleHost* host() const { return dynamic_cast<AccessibleHost*>(w_.data()); }
  AccessibleBridge::Impl* bridge() const { return host() ? &host()->accessible_bridge().impl() : nullptr; }

 private:
  QPointer<QWindow> w_;
};

// One accessible node, in one object that also implements Qt's action, text and value interfaces.
// When its node has left the tree it is no longer valid, and it is deleted after the next frame
// that lacks the key.
class NodeAccessible final : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleTextInterface,
                             public QAccessibleValueInterface {
 public:
  NodeAccessible(AccessibleBridge::Impl* bridge, std::string key) : bridge_(bridge), key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  int index() const { return bridge_->tree().find(key_).value_or(-1); }
  const AccessibilityNode* n() const { return bridge_->node(key_); }

  bool isValid() const override { return n() != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return bridge_->host.data(); }
  QAccessibleInterface* parent() const override {
    const auto* node = n();
    // Nodes at the top have parent -1, which in Qt's tree is the window's interface.
    if (!node || node->parent < 0) return bridge_->root();
    return bridge_->interface_for(node->parent);
  }
  QAccessibleInterface* child(int i) const override { return bridge_->child_of(index(), i); }
  int childCount() const override {
    int i = index();
    return i < 0 ? 0 : static_cast<int>(bridge_->tree().children(i).size());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    auto* c = dynamic_cast<const NodeAccessible*>(child);
    // Keys are unique only within one tree, so a node from another window's bridge is refused
    // before its key is looked up.
    if (!c || c->bridge_ != bridge_) return -1;
    const auto* cn = c->n();
    int me = index();
    if (!cn || me < 0 || cn->parent != me) return -1;
    return bridge_->tree().index_in_parent(c->index());
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    int i = index();
    return i < 0 ? nullptr : bridge_->child_at(i, x, y);
  }
  QString text(QAccessible::Text t) const override {
    const auto* node = n();
    if (!node) return {};
    switch (t) {
      case QAccessible::Name: return QString::fromStdString(node->props.label);
      case QAccessible::Value: return QString::fromStdString(node->props.value);
      case QAccessible::Description: return QString::fromStdString(node->props.description);
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const auto* node = n();
    return node ? bridge_->screen_rect(node->bounds) : QRect();
  }
  QAccessible::Role role() const override { return n() ? qrole(n()->props.role) : QAccessible::NoRole; }
  QAccessible::State state() const override {
    QAccessible::State s;
    const auto* node = n();
    if (!node) return s;
    if (node->props.toggled) {
      s.checkable = true;
      s.checked = *node->props.toggled;
    }
    // A selected state is also given as checked, so readers that only know check marks hear it.
    // Coming second, it decides the check mark when a node has both states.
    if (node->props.selected) {
      s.selectable = true;
      s.selected = *node->props.selected;
      s.checked = *node->props.selected;
    }
    // A highlighted row counts as focused although the keyboard focus is elsewhere, in line with
    // the node the tree names as focused.
    s.focusable = node->focusable || node->props.highlighted;
    s.focused = node->focused || node->props.highlighted;
    s.disabled = node->props.disabled;
    s.modal = node->props.modal;
    s.invisible = node->clipped;
    s.offscreen = node->behind_modal;
    if (node->props.role == Role::TextInput) s.editable = true;
    return s;
  }
  // Tells a client which of the interfaces the node has at this moment, so the answer may change
  // between frames. The casts are needed because each base has its own address within the object,
  // and a void pointer cannot be adjusted afterwards.
  void* interface_cast(QAccessible::InterfaceType t) override {
    const auto* node = n();
    if (!node) return nullptr;
    switch (t) {
      case QAccessible::ActionInterface:
        return node->press || node->focus ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
      case QAccessible::TextInterface:
        return has_text_interface(*node) ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
      case QAccessible::ValueInterface:
        return has_value_interface(*node) ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
      default: return nullptr;
    }
  }

  // Actions: a press clicks the element, focus gives it the keyboard.
  QStringList actionNames() const override {
    QStringList names;
    const auto* node = n();
    if (!node) return names;
    // A node with an on/off state offers its click under the name "toggle", others as "press";
    // doAction takes either name for the same click.
    if (node->press) names << (node->props.toggled ? toggleAction() : pressAction());
    if (node->focus) names << setFocusAction();
    return names;
  }
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction())
      bridge_->later(key_, &AccessibilityNode::press);
    else if (name == setFocusAction())
      bridge_->later(key_, &AccessibilityNode::focus);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // Text: the value, read only.
  QString content() const { return n() ? QString::fromStdString(n()->props.value) : QString(); }
  // The selection as UTF-16 indices, empty when there is none.
  std::pair<int, int> selected_range() const {
    // Equal caret and anchor mean a plain cursor, not a selection. The ends are put in order: text
    // selected backwards, with anchor 5 and caret 2 in plain ASCII, gives 2 and 5.
    const auto* node = n();
    if (!node || !node->props.caret || !node->props.anchor || *node->props.caret == *node->props.anchor)
      return {0, 0};
    const auto& v = node->props.value;
    int a = utf16_index(v, *node->props.anchor), c = utf16_index(v, *node->props.caret);
    return {std::min(a, c), std::max(a, c)};
  }
  void selection(int index, int* start, int* end) const override {
    auto [a, b] = selected_range();
    *start = *end = 0;
    // There is at most one selection, so a higher index gets the empty range 0, 0.
    if (index == 0 && a != b) *start = a, *end = b;
  }
  int selectionCount() const override {
    auto [a, b] = selected_range();
    return a != b ? 1 : 0;
  }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override {
    const auto* node = n();
    if (!node) return 0;
    // Without a known caret the cursor is reported at the end of the text.
    return node->props.caret ? utf16_index(node->props.value, *node->props.caret)
                             : static_cast<int>(content().size());
  }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override {
    QString c = content();
    // The start is limited first because it is the lower bound for the end. With five characters,
    // (2, -1) gives the last three, as a negative end means the end of the text, and (4, 2) gives
    // an empty text.
    start = std::clamp(start, 0, static_cast<int>(c.size()));
    end = end < 0 ? static_cast<int>(c.size()) : std::clamp(end, start, static_cast<int>(c.size()));
    return c.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(content().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // No formatting is reported, so the whole text is one run of equal attributes.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

  // Value: a slider's number and range.
  QVariant currentValue() const override {
    auto v = n() ? number(n()->props.value) : std::nullopt;
    return v ? QVariant(*v) : QVariant();
  }
  void setCurrentValue(const QVariant&) override {}
  // An empty variant tells that the node gives no limit; the minimum works the same way.
  QVariant maximumValue() const override {
    return n() && n()->props.max_value ? QVariant(*n()->props.max_value) : QVariant();
  }
  QVariant minimumValue() const override {
    return n() && n()->props.min_value ? QVariant(*n()->props.min_value) : QVariant();
  }
  QVariant minimumStepSize() const override { return {}; }

 private:
  AccessibleBridge::Impl* bridge_;
  std::string key_;
};

// Defined down here because the cast needs the complete NodeAccessible. A child that is gone has
// index -1, which finds no node and ends in -1 as well.
int WindowAccessible::indexOfChild(const QAccessibleInterface* child) const {
  auto* c = dynamic_cast<const NodeAccessible*>(child);
  auto* b = bridge();
  if (!c || !b) return -1;
  int i = c->index();
  const auto* node = b->tree().node(i);
  return node && node->parent < 0 ? b->tree().index_in_parent(i) : -1;
}

QAccessibleInterface* accessible_factory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWindow*>(object);
  // Other objects, including windows that are no AccessibleHost, get null, which leaves them to
  // Qt's other factories.
  if (w && dynamic_cast<AccessibleHost*>(w)) return new WindowAccessible(w);
  return nullptr;
}

}  // namespace

QAccessibleInterface* AccessibleBridge::Impl::interface_for(int index) {
  const AccessibilityNode* n = tree().node(index);
  if (!n) return nullptr;
  // The same interface is returned while Qt still knows its id, so a reader sees one stable object
  // per node. If Qt has dropped it, a new one is made and takes over the entry.
  if (auto it = ids.find(n->key); it != ids.end())
    if (auto* iface = QAccessible::accessibleInterface(it->second)) return iface;
  auto* iface = new NodeAccessible(this, n->key);
  // Registering hands the object over to Qt; from here on it is deleted by id and not directly.
  ids[n->key] = QAccessible::registerAccessibleInterface(iface);
  return iface;
}

void AccessibleBridge::Impl::frame_drawn() {
  // Comes first, and also while no reader is active, so that interfaces of vanished nodes neither
  // pile up nor get events.
  drop_gone_interfaces();
  if (!QAccessible::isActive()) {
    // Forgetting these makes the next active frame start afresh: child lists are recorded without
    // reorder events, and the current focus is announced even if it has not moved.
    children_seen.clear();
    focused.reset();
    return;
  }
  announce_reorders();
  // Must run before the loop below. The loop records the nodes it meets as announced, and a new
  // message recorded there would be taken as already heard.
  announce_notifications();

  // Names, states and values of the nodes a reader has asked for.
  for (auto& [key, id] : ids) {
    const AccessibilityNode* n = node(key);
    QAccessibleInterface* iface = QAccessible::accessibleInterface(id);
    if (!n || !iface) continue;
    Announced now = announced_of(*n);
    // A node met for the first time is only recorded; there is no earlier state to compare it
    // with.
    auto [it, fresh] = announced.try_emplace(key, now);
    if (fresh) continue;
    Announced& was = it->second;
    announce_changes(*n, iface, was, now);
    was = std::move(now);
  }

  announce_focus();
}

// Interfaces of nodes that are gone go too.
void AccessibleBridge::Impl::drop_gone_interfaces() {
  const AccessibilityTree& t = tree();
  for (auto it = ids.begin(); it != ids.end();) {
    if (t.find(it->first)) {
      ++it;
      continue;
    }
    // The recorded state goes too, so a node that comes back under the same key starts without an
    // old state to differ from.
    announced.erase(it->first);
    QAccessible::deleteAccessibleInterface(it->second);
    it = ids.erase(it);
  }
}

// Children: a parent whose list of children changed is reordered.
void AccessibleBridge::Impl::announce_reorders() {
  const AccessibilityTree& t = tree();
  std::unordered_map<std::string, std::size_t> children;
  std::hash<std::string> hash;
  auto list_hash = [&](int parent) {
    std::size_t h = 0;
    // The running hash is multiplied before each key is mixed in, so the order counts: the same
    // children in another order are meant to give another hash.
    for (int c : t.children(parent)) h = h * 1000003u ^ hash(t.node(c)->key);
    return h;
  };
  auto check_children = [&](int parent, const std::string& key, QAccessibleInterface* iface) {
    const std::size_t h = list_hash(parent);
    auto seen = children_seen.find(key);
    // An event needs an earlier list that differs and an interface to send it for. The hash is
    // recorded in any case, so a node that gets its interface later already has a list to compare
    // with.
    if (seen != children_seen.end() && seen->second != h && iface) {
      QAccessibleEvent e(iface, QAccessible::ObjectReorder);
      QAccessible::updateAccessibility(&e);
    }
    children[key] = h;
  };
  // The empty key cannot clash with a node's, since node keys contain "#".
  check_children(-1, "", root());
  for (std::size_t i = 0; i < t.nodes().size(); ++i) {
    const auto& n = t.nodes()[i];
    auto id = ids.find(n.key);
    // No interface is made here: a node that nobody has asked for has no reader holding an old
    // child list.
    check_children(static_cast<int>(i), n.key,
                   id == ids.end() ? nullptr : QAccessible::accessibleInterface(id->second));
  }
  // Replacing the map as a whole also drops parents that are no longer in the tree.
  children_seen = std::move(children);
}

// What changed of one node since it was announced last.
void AccessibleBridge::Impl::announce_changes(const AccessibilityNode& n, QAccessibleInterface* iface,
                                              const Announced& was, const Announced& now) {
  if (was.showing != now.showing) {
    QAccessibleEvent e(iface, now.showing ? QAccessible::ObjectShow : QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&e);
  }
  if (was.disabled != now.disabled) {
    // The event's state names the flags that changed, not their new values; a reader gets those
    // from the node's state.
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent e(iface, changed);
    QAccessible::updateAccessibility(&e);
  }
  if (n.props.role == Role::Notification && was.label != now.label && !now.label.empty()) {
    // A message that changed in place is announced again.
    QAccessibleEvent e(iface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&e);
  }
  if (was.label != now.label) {
    QAccessibleEvent e(iface, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&e);
  }
  if (was.toggled != now.toggled || was.selected != now.selected) {
    QAccessible::State changed;
    // Set for a change of selection as well, because the node's state derives its check mark from
    // the selection too.
    changed.checked = true;
    if (was.selected != now.selected) changed.selected = true;
    QAccessibleStateChangeEvent e(iface, changed);
    QAccessible::updateAccessibility(&e);
  }
  if (was.value != now.value) {
    // Decided by the new value, so a slider gets a value event while its value is a number and a
    // text event when it has become wording.
    if (has_value_interface(n)) {
      QAccessibleValueChangeEvent e(iface, iface->valueInterface()->currentValue());
      QAccessible::updateAccessibility(&e);
    } else if (has_text_interface(n)) {
      // The change is reported as the whole old text replaced by the whole new one from position
      // 0, without working out which part differs.
      QAccessibleTextUpdateEvent e(iface, 0, QString::fromStdString(was.value),
                                   QString::fromStdString(now.value));
      QAccessible::updateAccessibility(&e);
    }
  }
  // A text input has the text interface even when empty, so the pointer used here is not null. A
  // new value counts too, because the same byte offset can be another UTF-16 index in it.
  if (n.props.role == Role::TextInput && (was.caret != now.caret || was.value != now.value)) {
    QAccessibleTextCursorEvent e(iface, iface->textInterface()->cursorPosition());
    QAccessible::updateAccessibility(&e);
  }
  // Moving the caret alone also changes the selection: with the anchor at 0, a caret going from 3
  // to 5 extends it from 0–3 to 0–5. A selection that was given up is sent as 0, 0.
  if (n.props.role == Role::TextInput && (was.anchor != now.anchor || was.caret != now.caret)) {
    auto* text = iface->textInterface();
    int a = 0, b = 0;
    text->selection(0, &a, &b);
    QAccessibleTextSelectionEvent e(iface, a, b);
    QAccessible::updateAccessibility(&e);
  }
}

// A message that appears is announced: its node is made and shown.
void AccessibleBridge::Impl::announce_notifications() {
  const AccessibilityTree& t = tree();
  for (std::size_t i = 0; i < t.nodes().size(); ++i) {
    const auto& n = t.nodes()[i];
    // A reader that asked for the node already, as it reads the children
    // of a reordered parent, has not heard it yet.
    if (n.props.role != Role::Notification || n.clipped || announced.contains(n.key)) continue;
    // A message behind a modal dialog still gets here, as only clipped ones are passed over.
    if (auto* iface = interface_for(static_cast<int>(i))) {
      // Recorded before the event, so the comparison in the same frame finds no difference and the
      // message is not announced twice.
      announced.try_emplace(n.key, announced_of(n));
      QAccessibleEvent e(iface, QAccessible::ObjectShow);
      QAccessible::updateAccessibility(&e);
    }
  }
}

// The keyboard focus.
void AccessibleBridge::Impl::announce_focus() {
  const AccessibilityTree& t = tree();
  std::optional<std::string> now_focused;
  // Compared by key, because a node drawn earlier in the frame can shift the index while the focus
  // stays where it was.
  if (auto f = t.focused()) now_focused = t.node(*f)->key;
  if (now_focused != focused) {
    // Losing the focus sends no event but is remembered, so the same node is announced again when
    // the focus returns to it.
    focused = now_focused;
    if (now_focused)
      if (auto* iface = interface_for(*t.find(*now_focused))) {
        QAccessibleEvent e(iface, QAccessible::Focus);
        QAccessible::updateAccessibility(&e);
      }
  }
}

AccessibleBridge::AccessibleBridge(Window& window, QWindow& host)
    : impl_(std::make_unique<Impl>(window, host)) {
  // The static local runs the installation once per process, with the first bridge; later windows
  // share the factory.
  static const bool factory = (QAccessible::installFactory(accessible_factory), true);
  (void)factory;
}

// Defined here, where Impl is complete, as the unique pointer needs that to delete it.
AccessibleBridge::~AccessibleBridge() = default;

QAccessibleInterface* AccessibleBridge::root() const { return impl_->root(); }

void AccessibleBridge::frame_drawn() { impl_->frame_drawn(); }

}  // namespace tavrin::framework
