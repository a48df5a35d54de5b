#pragma once
// One line of text that, when too wide for its box, keeps its start and end
// and puts an ellipsis in the middle (for file paths).

#include <functional>
#include <memory>
#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::settings {

// The longest "start…end" of `text` (cut on character boundaries, the end
// given one more character than the start when odd) whose `width_of` fits
// `width`; the text itself when it fits.
std::string middle_elided(const std::string& text, float width,
                          const std::function<float(const std::string&)>& width_of);

class MiddleElidedText : public framework::Element {
 public:
  explicit MiddleElidedText(std::string text) : text_(std::move(text)) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

 private:
  std::string text_;
  std::shared_ptr<std::shared_ptr<const framework::ShapedText>> shaped_ =
      std::make_shared<std::shared_ptr<const framework::ShapedText>>();
};

}  // namespace tavrin::features::settings
