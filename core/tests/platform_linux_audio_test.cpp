/*
 * Tests the device and volume side of LinuxAudio in three settings: the conversion and parsing
 * functions alone, a fake pactl that gives prepared answers and records its calls, and a real
 * PulseAudio server. A volume of 1.0 stands for the raw value 65536. Before the first change to a
 * sink LinuxAudio reads its channels and keeps them as the saved volume; restore_volume writes
 * them back and drops the record. That record is the state the save and restore tests turn on: it
 * belongs to one sink and survives further changes and failed restores.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/platform/linux_audio.h"
#include "core/support/log.h"
#include "testing/fake_pactl.h"
#include "testing/pulseaudio.h"
#include "testing/temp_dir.h"

namespace tavrin_core::platform::linux_audio {
namespace {

using namespace std::chrono_literals;
using models::AudioDevice;
using tavrin_testing::FakePactl;
using tavrin_testing::PulseAudioServer;
using tavrin_testing::ScopedEnv;
using tavrin_testing::TempDir;

constexpr const char* log_target = "tavrin_core::platform::linux_audio";

TEST(VolumeUnits, ConvertBothWaysWithoutStoppingAtFullVolume) {
  // The raw value is volume * 65536, rounded and then held within uint32_t: 0.05 gives 3276.8 and
  // so 3277, while 1e10 stops at 4294967295. Negative numbers and NaN become 0, since converting
  // them to an unsigned type directly would be undefined. Values above 1.0 are kept, because a
  // sink can be amplified beyond full volume.
  struct Case {
    float volume;
    uint32_t raw;
  } to_raw[] = {
      {-0.5f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.0f, 0},
      {0.05f, 3277},
      {1.0f, 65536},
      {1.5f, 98304},
      {0.5f / 65536.0f, 1},  // a half rounds away from zero
      {1e10f, 4294967295u},
      {4294967040.0f / 65536.0f, 4294967040u},
  };
  for (const auto& c : to_raw) EXPECT_EQ(raw_from_volume(c.volume), c.raw) << c.volume;
  EXPECT_EQ(volume_from_raw(65536), 1.0f);
  EXPECT_EQ(volume_from_raw(98304), 1.5f);
  EXPECT_EQ(volume_from_raw(1), 0.0000152587890625f);
}

TEST(ParseChannelVolumes, ReadsTheFirstVolumeLine) {
  // Each piece between commas yields the number after its colon, up to the slash if there is one.
  // In the case of unreadable pieces, "x" is no number, "nocolon 5" has no colon, 4294967296 is
  // one more than uint32_t holds and "c: " is empty, so only the 9 remains. A skipped piece does
  // not make the whole line fail.
  struct Case {
    const char* name;
    std::string output;
    std::vector<uint32_t> channels;
  } cases[] = {
      {"stereo",
       "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: 32768 /  50% / -18.06 dB\n"
       "        balance -0.50\n",
       {65536, 32768}},
      {"carriage returns",
       "Volume: front-left: 100 / 0% / -inf dB,   front-right: 200 / 0% / -inf dB\r\n"
       "        balance 0.00\r\n",
       {100, 200}},
      {"mono", "Volume: mono: 65536 / 100% / 0.00 dB\n", {65536}},
      {"six channels",
       "Volume: front-left: 1 / 0%, front-right: 2 / 0%, rear-left: 3 / 0%, rear-right: 4 / 0%, "
       "front-center: 5 / 0%, lfe: 6 / 0%\n",
       {1, 2, 3, 4, 5, 6}},
      {"indented, later lines ignored", "\t Volume: mono: 7 / 0%\nVolume: mono: 8 / 0%\n", {7}},
      {"plus sign and no slash", "Volume: a: +42, b: 43", {42, 43}},
      {"unreadable pieces are skipped",
       "Volume: front-left: x / 1%, nocolon 5, front-right: 4294967296 / 9%, c: , d: 9 / 0%\n",
       {9}},
      {"nothing readable", "Volume: front-left: loud / 100%\n", {}},
      {"no volume line", "Base Volume: 65536\nvolume: mono: 5\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel_volumes(c.output), c.channels) << c.name;
}

TEST(LinuxAudioWithFakePactl, ListsOutputsFromInfoAndTheSinkList) {
  FakePactl pactl;
  // The carriage returns and the blank after "speakers" must be trimmed, or the default would
  // match no sink name.
  pactl.answer("info", "Server Name: pulseaudio\r\nDefault Sink: speakers \r\nDefault Source: mic\r\n");
  // A description before the first name belongs to no device and is dropped. Of two descriptions
  // the last one counts, and a sink without any is shown under its own name.
  pactl.answer("list sinks",
               "Description: before any name\r\n"
               "Sink #0\r\n\tState: IDLE\r\n\tName: speakers\r\n\tDescription: Built-in Speakers\r\n"
               "\tVolume: front-left: 65536 / 100%\r\n"
               "Sink #1\r\n\tName: headphones\r\n\tDescription: First\r\n\tDescription: USB Headphones\r\n"
               "Sink #2\r\n\tName: speakers-2\r\n");
  LinuxAudio audio;
  // The default is found by comparing whole names: "speakers-2" merely begins like the default
  // sink and stays unmarked.
  EXPECT_EQ(audio.outputs(), (std::vector<AudioDevice>{{"speakers", "Built-in Speakers", true},
                                                       {"headphones", "USB Headphones", false},
                                                       {"speakers-2", "speakers-2", false}}));
  // Each recorded argument is followed by a bar, so the boundaries between arguments can be
  // checked too. One listing takes exactly these two runs, in this order.
  EXPECT_EQ(pactl.calls(), (std::vector<std::string>{"--|info|", "--|list|sinks|"}));
}

TEST(LinuxAudioWithFakePactl, OutputsWithoutInfoOrWithoutAListing) {
  FakePactl pactl;
  pactl.answer("info", "", 1, "Connection failure: Connection refused\n");
  // Without an answer to info no default is known, but the sinks are still listed, all of them
  // unmarked.
  pactl.answer("list sinks", "Name: a\nName: b\n");
  support::log::Capture capture(spdlog::level::warn);
  LinuxAudio audio;
  EXPECT_EQ(audio.outputs(), (std::vector<AudioDevice>{{"a", "a", false}, {"b", "b", false}}));
  EXPECT_TRUE(capture.records_for(log_target).empty()) << "a failed info is not logged";

  // A new answer replaces the earlier one for the same command. This time the listing itself
  // fails, which is logged with the trimmed stderr.
  pactl.answer("list sinks", "", 1, "  Connection failure: Connection refused \n");
  EXPECT_TRUE(audio.outputs().empty());
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "could not list audio outputs: Connection failure: Connection refused"));
}

TEST(LinuxAudioWithFakePactl, VolumeErrors) {
  FakePactl pactl;
  // The exit code is looked at before the output: with code 2 a readable "mono: 5" is still a
  // failure, and an empty stderr gives an empty error text. Exit code 0 without a readable channel
  // is an error as well, naming the sink. The byte 0xff is not valid UTF-8 and comes back as
  // U+FFFD.
  struct Case {
    const char* name;
    std::string out;
    int rc;
    std::string err;
    std::string error;
  } cases[] = {
      {"failure gives trimmed stderr", "", 1, " \tFailed to get sink information: No such entity\n",
       "Failed to get sink information: No such entity"},
      {"failure with nothing on stderr", "Volume: mono: 5\n", 2, "", ""},
      {"invalid UTF-8 on stderr", "", 1, "bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
      {"no readable volume", "Volume: front-left: loud\n", 0, "", "no volume for s"},
      {"garbage", "\x01\xfe\xff garbage\n", 0, "", "no volume for s"},
  };
  for (const auto& c : cases) {
    pactl.answer("get-sink-volume s", c.out, c.rc, c.err);
    LinuxAudio audio;
    auto volume = audio.volume("s");
    ASSERT_FALSE(volume) << c.name;
    EXPECT_EQ(volume.error(), c.error) << c.name;
    // set_volume needs the old channels first, so when they cannot be read it fails too and leaves
    // no saved record.
    EXPECT_FALSE(audio.set_volume("s", 0.5f)) << c.name;
    EXPECT_FALSE(audio.saved_volume()) << c.name;
  }
  pactl.answer("get-sink-volume s", "Volume: front-left: 65536 / 100%, front-right: 32768 / 50%\n");
  LinuxAudio audio;
  // The volume of a sink is that of its loudest channel: the larger of 65536 and 32768 gives 1.0.
  EXPECT_EQ(audio.volume("s"), 1.0f);
}

// Two changes and one restore read the channels once and end on the values
// from before the first change; a failed restore keeps them for the next.
TEST(LinuxAudioWithFakePactl, SavesOnceAndRestoresTheSavedChannels) {
  FakePactl pactl;
  pactl.answer("get-sink-volume s", "Volume: front-left: 65536 / 100%,   front-right: 32768 / 50%\n");
  pactl.answer("set-sink-volume s", "");
  LinuxAudio audio;
  ASSERT_TRUE(audio.set_volume("s", 0.5f));
  ASSERT_TRUE(audio.set_volume("s", 0.05f));
  // The second change found a record for this sink and kept it. Reading again would have saved the
  // lowered 32768 as if it were the original.
  EXPECT_EQ(audio.saved_volume(), (SavedVolume{"s", {65536, 32768}}));

  pactl.answer("set-sink-volume s", "", 1, "Connection failure\n");
  // The volume passed here is a fallback for when nothing is saved. With a record present, the
  // saved channels are written instead.
  auto failed = audio.restore_volume("s", 0.05f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Connection failure");
  EXPECT_EQ(audio.saved_volume(), (SavedVolume{"s", {65536, 32768}}));

  pactl.answer("set-sink-volume s", "");
  // The fallback differs from the one above on purpose: 0.3 would be raw 19661, which appears
  // nowhere in the calls below.
  ASSERT_TRUE(audio.restore_volume("s", 0.3f));
  EXPECT_FALSE(audio.saved_volume());
  // One read for the whole sequence, then two flat changes with a single value each, then the same
  // two channels twice: once for the failed restore and once for the one that succeeded.
  EXPECT_EQ(pactl.calls(), (std::vector<std::string>{
                               "--|get-sink-volume|s|",
                               "--|set-sink-volume|s|32768|",
                               "--|set-sink-volume|s|3277|",
                               "--|set-sink-volume|s|65536|32768|",
                               "--|set-sink-volume|s|65536|32768|",
                           }));
}

// Without a record, a restore does what a change does.
TEST(LinuxAudioWithFakePactl, RestoreWithNothingSavedActsAsAChange) {
  FakePactl pactl;
  pactl.answer("get-sink-volume s", "Volume: mono: 1000 / 2%\n");
  pactl.answer("set-sink-volume s", "");
  LinuxAudio audio;
  // 1.5 * 65536 = 98304. The old channel is read and saved before the write, so a later restore
  // could bring back 1000.
  ASSERT_TRUE(audio.restore_volume("s", 1.5f));
  EXPECT_EQ(audio.saved_volume(), (SavedVolume{"s", {1000}}));
  EXPECT_EQ(pactl.calls(),
            (std::vector<std::string>{"--|get-sink-volume|s|", "--|set-sink-volume|s|98304|"}));
}

TEST(LinuxAudioWithFakePactl, APactlThatNeverExitsIsStoppedAndLogged) {
  FakePactl pactl;
  pactl.hang("get-sink-volume s");
  support::log::Capture capture(spdlog::level::warn);
  // A short limit keeps the test quick; the same number must turn up in the error and in the log.
  LinuxAudio audio(Limits{.pactl = 300ms, .bus_call = 300ms});
  auto start = std::chrono::steady_clock::now();
  auto volume = audio.volume("s");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error(), "pactl: no answer within 300 ms");
  // The lower bound shows that pactl was given its full time, the upper one that the call did not
  // wait for it to exit by itself.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "pactl get-sink-volume s did not finish within 300 ms and was stopped"));
}

TEST(LinuxAudioWithoutPactl, OutputsAreEmptyAndVolumeFailsToStart) {
  TempDir empty;
  // The search path holds one empty directory, so no pactl can be found even where one is
  // installed.
  ScopedEnv path("PATH", empty.path().c_str());
  support::log::Capture capture(spdlog::level::warn);
  LinuxAudio audio;
  EXPECT_TRUE(audio.outputs().empty());
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "could not list audio outputs: pactl: No such file or directory"));
  // Unlike outputs, which logs and returns an empty list, volume hands the failure to start to its
  // caller.
  auto volume = audio.volume("stereo_sink");
  ASSERT_FALSE(volume);
  EXPECT_TRUE(volume.error().starts_with("pactl: ")) << volume.error();
}

// Against the real sound server.
class LinuxAudioWithPulseAudio : public tavrin_testing::PulseAudioTest {};

TEST_F(LinuxAudioWithPulseAudio, ListsTheSinksWithTheDefaultMarked) {
  LinuxAudio audio;
  EXPECT_EQ(audio.outputs(), (std::vector<AudioDevice>{{"stereo_sink", "StereoSink", true},
                                                       {"mono_sink", "MonoSink", false},
                                                       {"surround_sink", "SurroundSink", false}}));
  // The same LinuxAudio object must report the new default, so the answer of the first listing may
  // not be kept.
  ASSERT_TRUE(server_->set_default_sink("surround_sink"));
  auto outputs = audio.outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_FALSE(outputs[0].is_default);
  EXPECT_TRUE(outputs[2].is_default);
}

// Lowering flattens the channels; restoring brings back each raw value.
TEST_F(LinuxAudioWithPulseAudio, RestoresTheExactChannelsOfEverySink) {
  // volume is the expected reading before the change, again the loudest channel: 70000 / 65536 for
  // the surround sink, which is above 1.0. The last case returns to the stereo sink with a value
  // below the lowered 3277, so there the change makes it louder.
  struct Case {
    std::string sink;
    std::vector<uint32_t> channels;
    float volume;
  } cases[] = {
      {"stereo_sink", {65536, 32768}, 1.0f},
      {"mono_sink", {65536}, 1.0f},
      {"surround_sink", {1000, 20000, 30000, 40000, 50000, 70000}, 70000 / 65536.0f},
      {"stereo_sink", {1966, 1966}, 1966 / 65536.0f},  // 3 %
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->set_channel_volumes(c.sink, c.channels)) << c.sink;
    // A fresh object for each case starts without a saved record, so no case can lean on the one
    // before.
    LinuxAudio audio;
    EXPECT_EQ(audio.volume(c.sink), c.volume) << c.sink;
    ASSERT_TRUE(audio.set_volume(c.sink, 0.05f)) << c.sink;
    // One raw value is written to all channels, so the balance is lost here and only the saved
    // record can bring it back.
    EXPECT_EQ(server_->channel_volumes(c.sink), std::vector<uint32_t>(c.channels.size(), 3277)) << c.sink;
    ASSERT_TRUE(audio.set_volume(c.sink, 0.5f)) << c.sink;
    // Comparing raw integers shows that the restore does not pass through a float volume, which
    // carries one number and no balance.
    ASSERT_TRUE(audio.restore_volume(c.sink, 0.5f)) << c.sink;
    EXPECT_EQ(server_->channel_volumes(c.sink), c.channels) << c.sink;
    EXPECT_FALSE(audio.saved_volume()) << c.sink;
  }
}

TEST_F(LinuxAudioWithPulseAudio, SetsTheRawValueOfAVolume) {
  struct Case {
    float volume;
    uint32_t raw;
  } cases[] = {{-0.5f, 0}, {0.05f, 3277}, {1.5f, 98304}};
  for (const auto& c : cases) {
    LinuxAudio audio;
    ASSERT_TRUE(audio.set_volume("stereo_sink", c.volume));
    EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{c.raw, c.raw})) << c.volume;
    // Puts the channels back before this object and its record go away; the next case begins with
    // a new one.
    ASSERT_TRUE(audio.restore_volume("stereo_sink", c.volume));
  }
}

TEST_F(LinuxAudioWithPulseAudio, AnUnknownSinkGivesTheServersError) {
  LinuxAudio audio;
  // pactl's own message comes through unchanged except for trimming, so callers can show it as it
  // is.
  auto volume = audio.volume("no_such_sink");
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error(), "Failed to get sink information: No such entity");
  // The failed read comes before any write, which is why nothing is saved for a sink that does not
  // exist.
  EXPECT_FALSE(audio.set_volume("no_such_sink", 0.1f));
  EXPECT_FALSE(audio.saved_volume());
}

// The saved values belong to the sink they were read from: changing another
// sink first gives the old one its values back, and no sink's values are
// ever written onto another.
TEST_F(LinuxAudioWithPulseAudio, ASavedVolumeIsNeverAppliedToAnotherSink) {
  ASSERT_TRUE(server_->set_channel_volumes("stereo_sink", {65536, 32768}));
  ASSERT_TRUE(server_->set_channel_volumes("surround_sink", {6000, 5000, 4000, 3000, 2000, 1000}));
  // One object is used for the whole test, because the saved record is what must pass correctly
  // from sink to sink.
  LinuxAudio audio;
  ASSERT_TRUE(audio.set_volume("stereo_sink", 0.05f));

  // The default output changed between two recordings.
  ASSERT_TRUE(audio.set_volume("surround_sink", 0.05f));
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{65536, 32768}));
  EXPECT_EQ(audio.saved_volume(), (SavedVolume{"surround_sink", {6000, 5000, 4000, 3000, 2000, 1000}}));
  ASSERT_TRUE(audio.restore_volume("surround_sink", 0.05f));
  EXPECT_EQ(server_->channel_volumes("surround_sink"),
            (std::vector<uint32_t>{6000, 5000, 4000, 3000, 2000, 1000}));

  // A restore asked for another sink than the saved one.
  ASSERT_TRUE(audio.set_volume("stereo_sink", 0.05f));
  // Nothing is saved for mono_sink, so this acts as a change to it. The stereo sink gets its
  // channels back first, then the 65536 of the mono sink is saved and 0.5 * 65536 = 32768 is
  // written.
  ASSERT_TRUE(audio.restore_volume("mono_sink", 0.5f));
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{65536, 32768}));
  EXPECT_EQ(server_->channel_volumes("mono_sink"), (std::vector<uint32_t>{32768}));
  EXPECT_EQ(audio.saved_volume(), (SavedVolume{"mono_sink", {65536}}));
}

}  // namespace
}  // namespace tavrin_core::platform::linux_audio
