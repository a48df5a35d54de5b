/*
 * Exercises writing 16-bit mono 24000 Hz WAV files and reading sound files back, as float samples
 * through read_wav or as 24000 Hz 16-bit bytes through read_recording. Expected files are put
 * together by hand, and input in other formats comes from sox or from a patched header, so the
 * reader is not checked against its own writer alone. Tests that need sox are skipped when it is
 * not installed. Failures are compared as text, because the functions report errors as strings.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "core/audio/wav.h"
#include "testing/audio_fixtures.h"
#include "testing/temp_dir.h"

namespace tavrin_core::audio {
namespace {

using tavrin_testing::le16_bytes;
using tavrin_testing::read_file_bytes;
using tavrin_testing::run_tool;
using tavrin_testing::TempDir;
using tavrin_testing::write_file_bytes;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Stores v with its lowest byte first, whatever the host's byte order: 24000, or 0x5DC0, becomes
// C0 5D 00 00. b must already hold at + 4 bytes.
void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Copies the floats as they lie in memory, so the result suits a WAV file on a little-endian host.
std::vector<std::uint8_t> raw_of_floats(const std::vector<float>& values) {
  std::vector<std::uint8_t> raw(values.size() * 4);
  std::memcpy(raw.data(), values.data(), raw.size());
  return raw;
}

// The exact 44-byte header of a 16-bit mono 24000 Hz file with `data_bytes`.
std::vector<std::uint8_t> expected_header(std::uint32_t data_bytes) {
  // The vector starts as zeros, so two-byte fields that get a single byte below already have their
  // high byte.
  std::vector<std::uint8_t> h(44);
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus the data; with
  // one sample it is 38.
  put_le32(h, 4, 36 + data_bytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le32(h, 16, 16);
  h[20] = 1;  // integer PCM
  h[22] = 1;  // one channel
  put_le32(h, 24, 24000);
  // Bytes per second: 24000 samples of 2 bytes. The block size at 32 and the bits per sample at 34
  // have to agree with it.
  put_le32(h, 28, 48000);
  h[32] = 2;
  h[34] = 16;
  std::memcpy(&h[36], "data", 4);
  put_le32(h, 40, data_bytes);
  return h;
}

// A 32-bit float WAV file built by hand (sox clips floats to full scale).
std::vector<std::uint8_t> float_wav(const std::vector<float>& samples, std::uint32_t rate) {
  auto data = raw_of_floats(samples);
  auto h = expected_header(static_cast<std::uint32_t>(data.size()));
  // Both size fields are already right, since expected_header was given the byte count. What is
  // left to replace depends on the sample format and the rate.
  h[20] = 3;  // IEEE float
  put_le32(h, 24, rate);
  put_le32(h, 28, rate * 4);
  h[32] = 4;
  h[34] = 32;
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

bool sox_available() { return tavrin_testing::have_tool("sox"); }

// A WAV file made by sox from raw samples (sox as an independent writer).
std::filesystem::path sox_wav(const TempDir& dir, const std::string& name,
                              const std::vector<std::uint8_t>& raw, int rate, int channels,
                              const std::string& encoding, int bits,
                              const std::vector<std::string>& extra = {}) {
  // A second call with the same name overwrites both files, so a table of cases can share one
  // name.
  auto raw_path = dir / (name + ".raw");
  auto wav_path = dir / (name + ".wav");
  write_file_bytes(raw_path, raw);
  // -D turns off dither, which could add noise when sox lowers the bit depth and so break exact
  // comparisons. The options up to the raw path describe the input.
  std::vector<std::string> argv = {"sox",
                                   "-D",
                                   "-t",
                                   "raw",
                                   "-r",
                                   std::to_string(rate),
                                   "-c",
                                   std::to_string(channels),
                                   "-e",
                                   encoding,
                                   "-b",
                                   std::to_string(bits),
                                   raw_path.string()};
  // sox applies format options to the file name that follows them, so extra describes the output:
  // "-e a-law" leaves the input as integers and encodes the result.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(wav_path.string());
  // This is EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(run_tool(argv)) << "sox failed for " << name;
  return wav_path;
}

// Keeps the first bytes_per_sample bytes of each value. On a little-endian host these are the low
// ones, so an int32 cut to 3 bytes is a 24-bit sample: -2 becomes FE FF FF. bytes_per_sample must
// not exceed sizeof(T).
template <class T>
std::vector<std::uint8_t> raw_of(const std::vector<T>& values, int bytes_per_sample = sizeof(T)) {
  std::vector<std::uint8_t> raw;
  for (T v : values) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    raw.insert(raw.end(), b, b + bytes_per_sample);
  }
  return raw;
}

TEST(WriteWav, HeaderAndSamplesExactly) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pcm;
    std::vector<std::uint8_t> data;
  };
  // All cases write to the same path, and the last file is shorter than the one before it, so
  // bytes left over from an earlier case would show. A dropped byte must not be counted in the
  // header sizes either.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one sample", {0x34, 0x12}, {0x34, 0x12}},
      {"odd last byte dropped", {0x01, 0x80, 0xFF, 0x7F, 0x55}, {0x01, 0x80, 0xFF, 0x7F}},
      {"single byte gives no sample", {0x42}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "out.wav";
    ASSERT_TRUE(write_wav(path, c.pcm).has_value());
    auto expected = expected_header(static_cast<std::uint32_t>(c.data.size()));
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_THAT(read_file_bytes(path), ElementsAreArray(expected));
  }
}

TEST(WriteWav, ReplacesALongerFile) {
  TempDir dir;
  auto path = dir / "out.wav";
  write_file_bytes(path, std::vector<std::uint8_t>(5000, 0xAB));
  ASSERT_TRUE(write_wav(path, std::vector<std::uint8_t>{1, 2}).has_value());
  // 44 header bytes plus one sample; without truncation the size would still be 5000.
  EXPECT_EQ(std::filesystem::file_size(path), 46u);
}

TEST(WriteWav, KeptFilesAreForTheOwnerOnly) {
  TempDir dir;
  auto path = dir / "kept.wav";
  write_file_bytes(path, std::vector<std::uint8_t>(10, 0));
  std::filesystem::permissions(path, std::filesystem::perms::all);
  // With the mask at 0 the system takes no permission bits away from a new file, so the owner-only
  // mode has to come from write_wav. The existing file starts open to everyone, which checks that
  // replacing a file narrows its mode as well.
  mode_t old_mask = umask(0);
  auto replaced = write_wav(path, std::vector<std::uint8_t>{1, 2});
  auto created = write_wav(dir / "new.wav", std::vector<std::uint8_t>{1, 2});
  // The mask belongs to the whole process. It is restored before the checks, because a failing
  // ASSERT returns at once and would leave it at 0 for later tests.
  umask(old_mask);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  EXPECT_EQ(std::filesystem::status(path).permissions(), owner);
  EXPECT_EQ(std::filesystem::status(dir / "new.wav").permissions(), owner);
}

// The descriptors this process has open.
std::set<std::string> open_descriptors() {
  // The iterator's own descriptor is listed too. It gets the lowest free number, so two calls give
  // equal sets when nothing stayed open or was wrongly closed between them.
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    out.insert(entry.path().filename());
  return out;
}

TEST(WriteWav, AFailedWriteClosesItsFileOnceAndLeaksNothing) {
  // A device that refuses every write: libsndfile fails while it writes the
  // header, and the descriptor must be closed exactly once, by its owner.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto before = open_descriptors();
  auto result = write_wav("/dev/full", le16_bytes(std::vector<std::int16_t>(50'000, 7)));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(open_descriptors(), before);
}

// The error is the bare system message, and the missing parent folder is not created on the way.
TEST(WriteWav, MissingFolderGivesTheSystemText) {
  TempDir dir;
  auto result = write_wav(dir / "no-such-folder" / "x.wav", std::vector<std::uint8_t>{1, 2});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST(WavRoundTrip, RecordingComesBackByteForByte) {
  TempDir dir;
  std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 12345, -23456, 256, -256};
  for (int k = 0; k < 3000; ++k) samples.push_back(static_cast<std::int16_t>((k * 7919) % 65536 - 32768));
  auto bytes = le16_bytes(samples);
  auto odd = bytes;
  // The extra byte is half a sample, so the result must equal bytes, not odd. The file is already
  // at 24000 Hz, so no interpolation changes the samples.
  odd.push_back(0x99);
  auto path = dir / "kept.wav";
  ASSERT_TRUE(write_wav(path, odd).has_value());
  auto back = read_recording(path);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, bytes);

  auto audio = read_wav(path);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->sample_rate, 24000u);
  // 16-bit values are divided by 32768, so the lowest one reaches -1 exactly while the highest
  // stays just below 1.
  EXPECT_EQ(audio->samples[3], 32767.0f / 32768.0f);
  EXPECT_EQ(audio->samples[4], -1.0f);
}

TEST(ReadWav, IntegerAndFloatFormats) {
  if (!sox_available()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> raw;
    int rate, channels;
    std::string encoding;
    int bits;
    std::vector<float> expected;
  };
  const std::vector<std::int32_t> s24 = {-8388608, 8388607, 1, -2};
  // Integers are divided by half their range, and unsigned 8-bit values are first shifted by 128,
  // so 64 gives (64 - 128) / 128 = -0.5. Channels are averaged: 100 and 300 give 200 / 32768. The
  // comparison is exact, so expected values are written as the same divisions; INT_MAX rounds up
  // to 2147483648 as a float, which makes its quotient 1.
  const std::vector<Case> cases = {
      {"unsigned 8-bit",
       {0, 128, 255, 64},
       8000,
       1,
       "unsigned-integer",
       8,
       {-1.0f, 0.0f, 127.0f / 128, -0.5f}},
      {"16-bit",
       raw_of<std::int16_t>({-32768, 32767, 16384, 0}),
       16000,
       1,
       "signed-integer",
       16,
       {-1.0f, 32767.0f / 32768, 0.5f, 0.0f}},
      {"24-bit",
       raw_of<std::int32_t>(s24, 3),
       44100,
       1,
       "signed-integer",
       24,
       {-1.0f, 8388607.0f / 8388608, 1.0f / 8388608, -2.0f / 8388608}},
      {"32-bit",
       raw_of<std::int32_t>({INT_MIN, INT_MAX, 65536}),
       48000,
       1,
       "signed-integer",
       32,
       {-1.0f, static_cast<float>(INT_MAX) / 2147483648.0f, 65536.0f / 2147483648.0f}},
      {"32-bit float",
       raw_of<float>({1.0f, -0.25f, 0.0f, -1.0f}),
       22050,
       1,
       "floating-point",
       32,
       {1.0f, -0.25f, 0.0f, -1.0f}},
      {"stereo 16-bit is mixed down",
       raw_of<std::int16_t>({100, 300, -32768, 0, 7, 8}),
       48000,
       2,
       "signed-integer",
       16,
       {200.0f / 32768, -0.5f, 7.5f / 32768}},
      {"stereo 24-bit (extensible header)",
       raw_of<std::int32_t>({8388607, -8388608, 2, 4}, 3),
       96000,
       2,
       "signed-integer",
       24,
       {-0.5f / 8388608, 3.0f / 8388608}},
      {"four channels",
       raw_of<std::int16_t>({4, 8, 12, 16}),
       16000,
       4,
       "signed-integer",
       16,
       {10.0f / 32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = sox_wav(dir, "fixture", c.raw, c.rate, c.channels, c.encoding, c.bits);
    auto from_file = read_wav(path);
    ASSERT_TRUE(from_file.has_value()) << from_file.error();
    EXPECT_EQ(from_file->sample_rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_THAT(from_file->samples, ElementsAreArray(c.expected));
    // Reading by path and reading the same bytes from memory must give equal results.
    auto from_memory = read_wav(std::span<const std::uint8_t>(read_file_bytes(path)));
    ASSERT_TRUE(from_memory.has_value()) << from_memory.error();
    EXPECT_EQ(*from_memory, *from_file);
  }
}

// Samples outside -1 to 1 leave read_wav as they are stored. Holding them to the 16-bit range is
// left to read_recording.
TEST(ReadWav, FloatSamplesAreNeitherScaledNorClamped) {
  TempDir dir;
  auto path = dir / "loud.wav";
  write_file_bytes(path, float_wav({1.5f, -2.0f, 0.125f}, 32000));
  auto audio = read_wav(path);
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ(audio->sample_rate, 32000u);
  EXPECT_THAT(audio->samples, ElementsAreArray({1.5f, -2.0f, 0.125f}));
}

TEST(ReadWav, CutDataChunkYieldsTheSamplesBeforeTheCut) {
  TempDir dir;
  auto path = dir / "cut.wav";
  ASSERT_TRUE(write_wav(path, le16_bytes({1000, 2000, 3000, 4000})).has_value());
  auto bytes = read_file_bytes(path);
  // The header still announces 8 data bytes. The 5 that remain give 5 / 2 = 2 samples, and the
  // shortage is not an error.
  bytes.resize(44 + 5);  // two whole samples and half a third
  write_file_bytes(path, bytes);
  auto audio = read_wav(path);
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_THAT(audio->samples, ElementsAreArray({1000.0f / 32768, 2000.0f / 32768}));
}

TEST(ReadWav, DamagedAndUnsupportedFiles) {
  if (!sox_available()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  ASSERT_TRUE(write_wav(dir / "good.wav", le16_bytes({1, 2, 3})).has_value());
  auto good = read_file_bytes(dir / "good.wav");

  auto rate_zero = good;
  // The resampling step is the file's rate over 24000, so a rate of 0 would give a step of 0; the
  // file is refused as damaged instead.
  put_le32(rate_zero, 24, 0);
  put_le32(rate_zero, 28, 0);
  write_file_bytes(dir / "rate0.wav", rate_zero);

  auto bad_tag = good;
  // RIFX is itself a known tag, for big-endian files, so the WAVE tag at byte 8 is broken as well.
  std::memcpy(&bad_tag[0], "RIFX", 4);
  bad_tag[8] = 'X';
  write_file_bytes(dir / "bad-tag.wav", bad_tag);

  write_file_bytes(dir / "text.wav", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
  write_file_bytes(dir / "empty.wav", {});
  // 20 bytes end right after the size field of the fmt chunk, which announces 16 bytes that do not
  // follow.
  auto header_only = std::vector<std::uint8_t>(good.begin(), good.begin() + 20);
  write_file_bytes(dir / "short-header.wav", header_only);

  auto pcm = le16_bytes({100, -100, 200, -200});
  // These two are sound WAVE files with a sample encoding the reader does not take, so they need a
  // different message from the damaged ones.
  auto alaw = sox_wav(dir, "alaw", pcm, 8000, 1, "signed-integer", 16, {"-e", "a-law"});
  auto f64 = sox_wav(dir, "f64", pcm, 8000, 1, "signed-integer", 16, {"-e", "floating-point", "-b", "64"});
  // A valid sound file of another type counts as an ill-formed WAVE file.
  auto aiff = dir / "tone.aiff";
  ASSERT_TRUE(run_tool(
      {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", aiff.string(), "synth", "0.01", "sine", "440"}));

  struct Case {
    std::string file;
    std::string prefix;
  };
  const std::string ill = "Ill-formed WAVE file: ";
  const std::string unsupported = "The wave format of the file is not supported.";
  const std::vector<Case> cases = {
      {"missing.wav", "No such file or directory"},
      {"rate0.wav", ill},
      {"bad-tag.wav", ill},
      {"text.wav", ill},
      {"empty.wav", ill},
      {"short-header.wav", ill},
      {"tone.aiff", ill},
      {"alaw.wav", unsupported},
      {"f64.wav", unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto audio = read_wav(dir / c.file);
    ASSERT_FALSE(audio.has_value());
    EXPECT_THAT(audio.error(), StartsWith(c.prefix));
    if (c.prefix == ill) {
      EXPECT_GT(audio.error().size(), ill.size()) << "a reason follows";
    }
    // read_recording has to pass on the same error text as read_wav, so the two cannot drift apart
    // in wording.
    auto recording = read_recording(dir / c.file);
    ASSERT_FALSE(recording.has_value());
    EXPECT_EQ(recording.error(), audio.error());
  }
  // On Linux a directory can be opened for reading, so a successful open does not prove that there
  // is a file to parse. The system's text is expected here, not the ill-formed one.
  auto directory = read_wav(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "Is a directory");
}

TEST(ReadRecording, RatesNoMicrophoneRecordsAreDamagedFiles) {
  TempDir dir;
  ASSERT_TRUE(write_wav(dir / "good.wav", le16_bytes(std::vector<std::int16_t>(4000, 100))).has_value());
  auto good = read_file_bytes(dir / "good.wav");
  // Both ends of the range are accepted, and a rate 1 Hz outside is reported as a damaged file.
  // For accepted rates the length must scale: 4000 samples become 12000 from 8000 Hz and 500 from
  // 192000 Hz, with two samples of slack for rounding.
  struct Case {
    std::uint32_t rate;
    bool accepted;
  } cases[] = {{1, false}, {7999, false}, {8000, true}, {192000, true}, {192001, false}, {1'000'000, false}};
  for (const Case& c : cases) {
    auto bytes = good;
    put_le32(bytes, 24, c.rate);
    // The byte rate follows the sample rate at 2 bytes per sample, so the header stays consistent
    // and the rate alone decides the outcome.
    put_le32(bytes, 28, c.rate * 2);
    write_file_bytes(dir / "rate.wav", bytes);
    auto recording = read_recording(dir / "rate.wav");
    EXPECT_EQ(recording.has_value(), c.accepted) << c.rate;
    if (!recording) {
      EXPECT_EQ(recording.error(),
                fmt::format("Ill-formed WAVE file: a sample rate of {} Hz is outside 8000 to "
                            "192000 Hz",
                            c.rate));
    } else {
      // 4000 samples at the rate, as 24000 Hz samples.
      EXPECT_NEAR(static_cast<double>(recording->size() / 2), 4000.0 * 24000 / c.rate, 2) << c.rate;
    }
  }
}

TEST(ReadRecording, ResamplesTo24kAndClamps) {
  if (!sox_available()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> raw;
    int rate;
    std::string encoding;
    std::vector<std::int16_t> expected;
  };
  // An output exists for each position below the input length, so 5 samples at step 2 give 3 and 4
  // samples give 2. From 12000 Hz the step is 0.5, and positions 0, 0.5, 1 and 1.5 give 0, 50, 100
  // and 150.
  const std::vector<Case> cases = {
      // positions 0, 2, 4 while below N: the first output is the initial 0.
      {"48 kHz halves, rounding up",
       raw_of<std::int16_t>({10, 20, 30, 40, 50}),
       48000,
       "signed-integer",
       {0, 20, 40}},
      {"48 kHz even length", raw_of<std::int16_t>({10, 20, 30, 40}), 48000, "signed-integer", {0, 20}},
      {"12 kHz doubles", raw_of<std::int16_t>({100, 200}), 12000, "signed-integer", {0, 50, 100, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = sox_wav(dir, "rec", c.raw, c.rate, 1, c.encoding, 16);
    auto bytes = read_recording(path);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_THAT(tavrin_testing::le16_samples(*bytes), ElementsAreArray(c.expected));
  }
  auto loud = dir / "loud.wav";
  // At 24000 Hz the samples are copied, so there is no leading 0 and the clamping shows by itself:
  // 1.5 is held at 32767, -1.25 at -32768, and 0.5 becomes 16384.
  write_file_bytes(loud, float_wav({1.5f, -1.25f, 0.5f}, 24000));
  auto bytes = read_recording(loud);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_THAT(tavrin_testing::le16_samples(*bytes), ElementsAreArray<std::int16_t>({32767, -32768, 16384}));
}

}  // namespace
}  // namespace tavrin_core::audio
