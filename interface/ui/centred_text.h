#pragma once
// Text in the inherited style, wrapped at its width with every line centred.

#include <memory>
#include <string>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::ui {

class CentredText : public framework::Element {
 public:
  explicit CentredText(std::string text) : text_(std::move(text)) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

 private:
  struct Shaped {
    std::optional<float> width;
    framework::Size size;
    // One shaped text per line, with its top.
    std::vector<std::pair<std::shared_ptr<const framework::ShapedText>, float>> lines;
  };
  std::string text_;
  std::shared_ptr<Shaped> shaped_ = std::make_shared<Shaped>();
};

inline CentredText centred_text(std::string text) { return CentredText(std::move(text)); }

}  // namespace tavrin::ui
