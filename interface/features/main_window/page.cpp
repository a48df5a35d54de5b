/*
 * Turns a sidebar item into a live page behind one type-erased interface. Page::create maps the
 * item to a kind, and a switch picks the make instance whose view class comes from the PageView
 * table. That instance fills a PageHolder with the view and with a subscription that carries its
 * events to the caller's sink. Later Page calls go through the virtual Model, so callers need not
 * name a concrete page class. A new kind needs an entry in title, the table and the switch in
 * make, and one in kind_for if the sidebar lists it.
 */
#include "interface/features/main_window/page.h"

#include <concepts>
#include <type_traits>
#include <utility>

#include "interface/features/apps/apps_page.h"
#include "interface/features/dictionary/dictionary_page.h"
#include "interface/features/home/home_page.h"
#include "interface/features/prompts/prompts_page.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/stats/stats_page.h"
#include "interface/features/transcriptions/page.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"

namespace tavrin::features::main_window::page {

namespace fw = framework;
using fw::AnyElement;
using fw::App;
using fw::Window;

// The view class of each page kind. Wiring a page: include its header and
// give its kind the class here, e.g.
//   template <> struct PageView<PageKind::Prompts> { using type = prompts::PromptsPage; };
// PageHolder (page.h) finds the members the page has (right_panel,
// focus_search, open_prompt, show_transcription with reveal_selected).
template <PageKind K>
struct PageView {
  using type = PlainPage;
};
// Specialisations have to stand before make uses PageView for their kind; C++ does not allow one
// to follow the first use that would instantiate it.
template <>
struct PageView<PageKind::Home> {
  using type = home::HomePage;
};
template <>
struct PageView<PageKind::Transcriptions> {
  using type = transcriptions::TranscriptionsPage;
};
template <>
struct PageView<PageKind::Sessions> {
  using type = sessions::SessionsPage;
};
template <>
struct PageView<PageKind::Stats> {
  using type = stats::StatsPage;
};
template <>
struct PageView<PageKind::Prompts> {
  using type = prompts::PromptsPage;
};
template <>
struct PageView<PageKind::Apps> {
  using type = apps::AppsPage;
};
template <>
struct PageView<PageKind::Dictionary> {
  using type = dictionary::DictionaryPage;
};

// Maps by name because the two enums are ordered differently; a cast between them would select the
// wrong page.
PageKind kind_for(SidebarItem item) {
  switch (item) {
    case SidebarItem::Home: return PageKind::Home;
    case SidebarItem::Transcriptions: return PageKind::Transcriptions;
    case SidebarItem::Sessions: return PageKind::Sessions;
    case SidebarItem::Prompts: return PageKind::Prompts;
    case SidebarItem::Apps: return PageKind::Apps;
    case SidebarItem::Dictionary: return PageKind::Dictionary;
    case SidebarItem::Stats: return PageKind::Stats;
  }
  // Reached only by a value outside the enum, which then shows Home.
  return PageKind::Home;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view title(PageKind kind) {
  switch (kind) {
    case PageKind::Home: return "Home";
    case PageKind::Transcriptions: return "Transcriptions";
    case PageKind::Sessions: return "Sessions";
    case PageKind::Stats: return "Stats";
    case PageKind::Prompts: return "Prompts";
    case PageKind::Apps: return "Apps";
    case PageKind::Dictionary: return "Dictionary";
  }
  return "";
}

namespace {

// Captures a window handle, not the Window reference, because the callback outlives this call. An
// event that arrives after the window has gone is dropped.
template <class V>
fw::Subscription route_events(const fw::Entity<V>& view, Window& window, App& app, EventSink sink) {
  return app.subscribe<PageEvent>(
      view, [sink = std::move(sink), handle = fw::WindowHandle(window)](App& app, const PageEvent& event) {
        if (Window* w = handle.get()) sink(event, *w, app);
      });
}

template <PageKind K>
std::shared_ptr<Page::Model> make(const fw::Entity<state::AppState>& state, Window& window, App& app,
                                  EventSink sink) {
  using V = typename PageView<K>::type;
  auto holder = std::make_shared<PageHolder<V>>();
  // This must be if constexpr: PlainPage::create takes a title where the other views take state
  // and window, so the branch not chosen would fail to compile in a plain if.
  if constexpr (std::same_as<V, PlainPage>)
    holder->view = PlainPage::create(std::string(title(K)), app);
  else
    holder->view = V::create(state, window, app);
  // Needs the view to exist already. Kept in the holder, the subscription ends together with the
  // page.
  holder->events = route_events(holder->view, window, app, std::move(sink));
  return holder;
}

// Bridges from a kind known at run time to the template argument. The sink is moved in each case,
// which is fine because one case at most runs.
std::shared_ptr<Page::Model> make(PageKind kind, const fw::Entity<state::AppState>& state, Window& window,
                                  App& app, EventSink sink) {
  switch (kind) {
    case PageKind::Home: return make<PageKind::Home>(state, window, app, std::move(sink));
    case PageKind::Transcriptions: return make<PageKind::Transcriptions>(state, window, app, std::move(sink));
    case PageKind::Sessions: return make<PageKind::Sessions>(state, window, app, std::move(sink));
    case PageKind::Stats: return make<PageKind::Stats>(state, window, app, std::move(sink));
    case PageKind::Prompts: return make<PageKind::Prompts>(state, window, app, std::move(sink));
    case PageKind::Apps: return make<PageKind::Apps>(state, window, app, std::move(sink));
    case PageKind::Dictionary: return make<PageKind::Dictionary>(state, window, app, std::move(sink));
  }
  return make<PageKind::Home>(state, window, app, std::move(sink));
}

}  // namespace

Page Page::create(SidebarItem item, const fw::Entity<state::AppState>& state, Window& window, App& app,
                  EventSink sink) {
  // Has a null model until make fills it two lines down.
  Page page;
  page.kind_ = kind_for(item);
  page.model_ = make(page.kind_, state, window, app, std::move(sink));
  return page;
}

// The forwarders from here on use model_ unchecked, so they need a Page that came from create.
fw::EntityId Page::entity_id() const { return model_->id(); }
AnyElement Page::render() const { return model_->render(); }
std::optional<kit::SidePanel> Page::right_panel(App& app) const { return model_->right_panel(app); }
void Page::focus_search(Window& window, App& app) const { model_->focus_search(window, app); }
// False means the page's view class has no matching open_prompt. True means the call was made, not
// that a prompt with this id was found.
bool Page::open_prompt(const std::string& id, App& app) const { return model_->open_prompt(id, app); }
// Where the view supports it, PageHolder also sets reveal_selected after the call; elsewhere the
// result is false and nothing happens.
bool Page::show_transcription(const std::string& id, App& app) const {
  return model_->show_transcription(id, app);
}

fw::Entity<PlainPage> PlainPage::create(std::string title, App& app) {
  return app.new_entity<PlainPage>(std::move(title));
}

AnyElement PlainPage::render(Window&, fw::Context<PlainPage>& cx) {
  const auto& t = theme::ActiveTheme::theme(cx.app());
  // The header's top margin of 40 equals the height of the drag strip in MainWindow::render; with
  // its own height of 56 the header ends 96 below the page's top. The title is given twice, as the
  // heading's label and as the visible text.
  return fw::div().id("page").size_full().flex_col().child(
      fw::div()
          .id("page-header")
          .flex_row()
          .items_center()
          .flex_shrink_0()
          .h(fw::px(56))
          .mt(fw::px(40))
          .p_x(fw::px(32))
          .child(ui::Typography::typeface(fw::div().role(fw::Role::Heading).label(title_), ui::Face::Inter,
                                          22, 600)
                     .text_color(t.colors.text_primary)
                     .whitespace_nowrap()
                     .child(fw::text(title_))));
}

}  // namespace tavrin::features::main_window::page
