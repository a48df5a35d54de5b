/*
 * Wraps the WebRTC voice detector behind the VoiceDetector interface. make_webrtc_detector
 * creates, initialises and configures a handle, then gives it to a detector object that owns it
 * and frees it on destruction.
 */
#include "core/audio/vad.h"

#include <new>

// The WebRTC detector ships without a header; these are its C entry points.
typedef struct WebRtcVadInst VadInst;
extern "C" {
VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* handle);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int fs, const std::int16_t* audio_frame, std::size_t frame_length);
}

namespace tavrin_core::audio {

namespace {

struct VadFree {
  void operator()(VadInst* handle) const { WebRtcVad_Free(handle); }
};

class WebRtcDetector final : public VoiceDetector {
 public:
  explicit WebRtcDetector(std::unique_ptr<VadInst, VadFree> handle) : handle_(std::move(handle)) {}

  bool is_voiced(std::span<const std::int16_t> frame) override {
    // WebRTC returns 1 for voice, 0 for none and -1 for an error, so comparing with 0 lets -1
    // through as speech.
    return WebRtcVad_Process(handle_.get(), static_cast<int>(kVadRate), frame.data(), frame.size()) != 0;
  }

 private:
  std::unique_ptr<VadInst, VadFree> handle_;
};

}  // namespace

std::unique_ptr<VoiceDetector> make_webrtc_detector() {
  std::unique_ptr<VadInst, VadFree> handle(WebRtcVad_Create());
  // The null test must come first, and the mode can be set only after Init.
  if (!handle || WebRtcVad_Init(handle.get()) != 0 || WebRtcVad_set_mode(handle.get(), kVadMode) != 0)
    throw std::bad_alloc();
  return std::make_unique<WebRtcDetector>(std::move(handle));
}

}  // namespace tavrin_core::audio
