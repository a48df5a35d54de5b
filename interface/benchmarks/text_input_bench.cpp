// A keystroke in a text input holding 10,000 characters: the key goes
// through the window's dispatch into the input, then the frame is built,
// laid out, painted into the scene and the scene drawn into an image kept
// between frames, as a window's backing store is. Each iteration
// types one letter and the next one deletes it again, so the text keeps
// its length.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <string>

#include "interface/ui/field_chrome.h"
#include "interface/ui/text_input.h"
#include "testing/interface_harness.h"

namespace {

using namespace tavrin::framework;
using tavrin::ui::text_field::TextField;
using tavrin::ui::text_input::TextInput;

// About 10,000 characters of prose; `lines` breaks it into paragraphs of about 100.
std::string prose(bool lines) {
  const std::string sentence = "Dictated words land here, get edited and then go out again. ";
  std::string out;
  while (out.size() < 10'000) {
    out += sentence;
    if (lines && out.size() % 120 < sentence.size()) out += '\n';
  }
  out.resize(10'000);
  return out;
}

void keystrokes(benchmark::State& state, bool multi_line, bool pixels_too) {
  tavrin::testing::InterfaceHarness h;
  h.app->set_global(tavrin::theme::Theme::for_appearance(false));
  tavrin::ui::text_input::bind_keys(*h.app);
  auto input = h.app->new_entity<TextInput>(multi_line ? TextInput(*h.app).multi_line() : TextInput(*h.app));
  input.update(*h.app, [&](TextInput& t, Context<TextInput>& cx) {
    t.set_text(prose(multi_line), cx);
    t.move_to(t.content.size() / 2, cx);
  });
  auto& w = h.open({640, 480}, [input, multi_line](Window& win, App& app) -> AnyElement {
    if (multi_line)
      return div().size_full().p(px(12)).text_size(px(13)).line_height(px(20)).child(view(input));
    return div().p(px(12)).child(TextField{input, "field", false, false}.render(win, app));
  });
  input.read(*h.app).focus.focus(w);
  w.draw();
  const Keystroke letter{{}, "a", "a"};
  const Keystroke backspace = *Keystroke::parse("backspace");
  QImage pixels(640, 480, QImage::Format_ARGB32_Premultiplied);
  bool type = true;
  for (auto _ : state) {
    w.dispatch_key_down({type ? letter : backspace, false});
    type = !type;
    h.app->run_until_idle();
    w.draw();
    if (!pixels_too) continue;
    pixels.fill(Qt::white);
    QPainter painter(&pixels);
    w.scene().draw(painter, 1);
    painter.end();
    benchmark::DoNotOptimize(pixels.constBits());
  }
  state.counters["length"] = static_cast<double>(input.read(*h.app).content.size());
}

// To the scene only, and on to the pixels.
void BM_KeystrokeSingleLineScene(benchmark::State& state) { keystrokes(state, false, false); }
void BM_KeystrokeSingleLine(benchmark::State& state) { keystrokes(state, false, true); }
void BM_KeystrokeMultiLineScene(benchmark::State& state) { keystrokes(state, true, false); }
void BM_KeystrokeMultiLine(benchmark::State& state) { keystrokes(state, true, true); }

BENCHMARK(BM_KeystrokeSingleLineScene)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_KeystrokeSingleLine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_KeystrokeMultiLineScene)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_KeystrokeMultiLine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
