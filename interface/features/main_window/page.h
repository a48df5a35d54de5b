#pragma once
// The main content view's handle on its one page: the page's view entity,
// the listener that routes its PageEvents to the frame, its side panel and
// its search focus. Page kinds whose view exists are wired in page.cpp's
// table; the others show a plain page with their title.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/side_panel.h"
#include "interface/features/kit/sidebar_item.h"
#include "interface/framework/element.h"

namespace tavrin::features::main_window::page {

// The pages in their own order, which is not the sidebar's: compare kinds,
// never item numbers.
enum class PageKind : std::uint8_t { Home, Transcriptions, Sessions, Stats, Prompts, Apps, Dictionary };

PageKind kind_for(SidebarItem item);
std::string_view title(PageKind kind);

// Where a page's events go: the frame's handler, in the page's window.
using EventSink = std::function<void(const PageEvent&, framework::Window&, framework::App&)>;

class Page {
 public:
  // Creates the page entity for `item` and subscribes `sink` to its events
  // within `window`; dropping the Page drops both.
  static Page create(SidebarItem item, const framework::Entity<state::AppState>& state,
                     framework::Window& window, framework::App& app, EventSink sink);

  PageKind kind() const { return kind_; }
  framework::EntityId entity_id() const;
  framework::AnyElement render() const;
  // The page's open editor or detail sheet, when it has one.
  std::optional<kit::SidePanel> right_panel(framework::App& app) const;
  // Moves the focus into the page's search; nothing on pages without one.
  void focus_search(framework::Window& window, framework::App& app) const;
  // Opens the prompt's editor; false when this page cannot.
  bool open_prompt(const std::string& id, framework::App& app) const;
  // Opens the transcription and has the page reveal its row on its next
  // render; false when this page cannot.
  bool show_transcription(const std::string& id, framework::App& app) const;

  // The page's view when it is a V.
  template <class V>
  std::optional<framework::Entity<V>> view_as() const;

  struct Model;

 private:
  PageKind kind_ = PageKind::Home;
  std::shared_ptr<Model> model_;
};

// The type-erased page: what the frame asks of any page view. The holder
// finds the members a view has and does nothing for those it lacks.
struct Page::Model {
  virtual ~Model() = default;
  virtual framework::EntityId id() const = 0;
  virtual framework::AnyElement render() const = 0;
  virtual std::optional<kit::SidePanel> right_panel(framework::App& app) const = 0;
  virtual void focus_search(framework::Window& window, framework::App& app) const = 0;
  virtual bool open_prompt(const std::string& id, framework::App& app) const = 0;
  virtual bool show_transcription(const std::string& id, framework::App& app) const = 0;
  framework::Subscription events;
};

template <class V>
struct PageHolder final : Page::Model {
  framework::Entity<V> view;

  framework::EntityId id() const override { return view.id(); }
  framework::AnyElement render() const override { return framework::AnyElement(framework::view(view)); }
  std::optional<kit::SidePanel> right_panel(framework::App& app) const override {
    if constexpr (requires(const V& v) { v.right_panel(app); })
      return view.read(app).right_panel(app);
    else
      return std::nullopt;
  }
  void focus_search(framework::Window& window, framework::App& app) const override {
    if constexpr (requires(V & v, framework::Context<V> & cx) { v.focus_search(window, cx); })
      view.update(app, [&](V& v, framework::Context<V>& cx) { v.focus_search(window, cx); });
  }
  bool open_prompt(const std::string& id, framework::App& app) const override {
    if constexpr (requires(V & v, framework::Context<V> & cx) { v.open_prompt(std::string(id), cx); }) {
      view.update(app, [&](V& v, framework::Context<V>& cx) { v.open_prompt(id, cx); });
      return true;
    } else {
      return false;
    }
  }
  bool show_transcription(const std::string& id, framework::App& app) const override {
    if constexpr (requires(V & v, framework::Context<V> & cx) {
                    v.show_transcription(std::string(id), cx);
                    v.reveal_selected = true;
                  }) {
      view.update(app, [&](V& v, framework::Context<V>& cx) {
        v.show_transcription(id, cx);
        v.reveal_selected = true;
      });
      return true;
    } else {
      return false;
    }
  }
};

template <class V>
std::optional<framework::Entity<V>> Page::view_as() const {
  if (const auto* holder = dynamic_cast<const PageHolder<V>*>(model_.get())) return holder->view;
  return std::nullopt;
}

// A page whose view is not part of this build: its title in the page
// header and nothing else.
class PlainPage {
 public:
  static framework::Entity<PlainPage> create(std::string title, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<PlainPage>& cx);
  const std::string& title() const { return title_; }

  explicit PlainPage(std::string title) : title_(std::move(title)) {}

 private:
  std::string title_;
};

}  // namespace tavrin::features::main_window::page

namespace tavrin::features::main_window {
using page::Page;
using page::PageKind;
}  // namespace tavrin::features::main_window
