#pragma once
// A text wrapped at its width into at most a given number of lines; a longer
// one loses its middle to an ellipsis, so that both of its ends stay (a
// path's folder and its file name).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "interface/framework/element.h"
#include "interface/framework/text_system.h"

namespace tavrin::features::transcriptions {

class MiddleShortenedText : public framework::Element {
 public:
  MiddleShortenedText(std::string text, std::size_t max_lines)
      : text_(std::move(text)), max_lines_(max_lines) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;
  // What the last layout shows.
  const std::string& shown() const { return state_->shown; }

 private:
  struct State {
    std::optional<float> width;
    std::string shown;
    std::shared_ptr<const framework::ShapedText> shaped;
  };
  std::string text_;
  std::size_t max_lines_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A wrapped text as tall as the tallest of itself and `others` would be at
// its width, so that what follows it keeps its place when one text takes
// the place of another (the versions of a transcript).
class ReservingText : public framework::Element {
 public:
  ReservingText(std::string text, std::vector<framework::TextRun> runs, std::vector<std::string> others)
      : text_(std::move(text)), runs_(std::move(runs)), others_(std::move(others)) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

 private:
  struct State {
    std::optional<float> width;
    framework::Size size;
    std::shared_ptr<const framework::ShapedText> shaped;
  };
  std::string text_;
  std::vector<framework::TextRun> runs_;
  std::vector<std::string> others_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavrin::features::transcriptions
