#pragma once

// Components: controls that build their element when laid out, under their
// place's id path.

#include <functional>
#include <utility>

#include "interface/framework/element.h"

namespace tavrin::ui {

// Builds its element when it is laid out, under the id path of its place in
// the tree, so state a control keys by its id is scoped by its parents.
class Component : public framework::Element {
 public:
  using Build = std::function<framework::AnyElement(framework::Window&, framework::App&)>;
  explicit Component(Build build) : build_(std::move(build)) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override {
    child_ = build_(window, app);
    return child_->request_layout(window, app);
  }
  void prepaint(framework::Bounds bounds, framework::Window& window, framework::App& app) override {
    child_->prepaint(bounds, window, app);
  }
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override {
    child_->paint(bounds, window, app);
  }

 private:
  Build build_;
  framework::AnyElement child_;
};

inline framework::AnyElement component(Component::Build build) { return Component(std::move(build)); }

}  // namespace tavrin::ui
