// One run with the real sound decoder and a fake speech library, so the chunk loop can be watched.

#include "transcribe/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/support/test_support.hpp"
#include "transcribe/sound.hpp"

namespace montaro::transcribe {
namespace {

// 16 kHz mono 16-bit PCM WAV of the samples.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  // Numbers go out in the machine's own byte order, and WAV wants the low byte first, so this
  // helper relies on a little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size counts what follows its own field: 36 bytes of headers, then the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // In order: length of the format block, PCM, one channel, samples per second, bytes per second
  // (16000 * 2), bytes per sample frame, bits per sample.
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  out.write("data", 4);
  u32(bytes);
  // Samples must lie within -1 to 1 or the 16-bit cast changes them. Rounding makes 0.9 into
  // 29490, which is why values read back are compared with a tolerance.
  for (float s : samples)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767))));
}

// Standard output into a file for the guard's lifetime.
class CapturedOutput {
 public:
  CapturedOutput() : path_(folder_ / "out") {
    // Text still buffered from before must leave through the old descriptor, or it would turn up
    // in the captured file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  // Covers tests that return early without calling lines(). Standard output is back in place
  // before the members, and with them the folder, are destroyed.
  ~CapturedOutput() { restore(); }
  // Ends the capture before reading, so anything printed after this call goes to the real output.
  std::vector<std::string> lines() {
    restore();
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  void restore() {
    // Makes a second call harmless: lines() restores, and the destructor calls again with saved_
    // at -1.
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  test::TempDir folder_;
  std::filesystem::path path_;
  int saved_ = -1;
};

// Records every buffer it is given and says one segment over each.
struct FakeLibrary {
  std::vector<std::size_t> buffers;
  std::vector<std::string> languages;
  std::vector<float> first_samples;

  SpeechBackend backend() {
    SpeechBackend b;
    b.device_name = [] { return std::string("CPU"); };
    // The closure keeps a pointer to this object, so the backend and its models must not outlive
    // it.
    b.load_model = [this](const std::string&,
                          const ModelOptions&) -> base::Result<std::unique_ptr<SpeechModel>> {
      return std::unique_ptr<SpeechModel>(new Model(*this));
    };
    // Loading a detector always fails here, so a run gets past this step only without --vad.
    b.load_detector = [](const std::string&) -> base::Result<std::unique_ptr<SpeechDetector>> {
      return base::fail("speech detection didn't load (NullPointer)");
    };
    return b;
  }

  // The run owns its model and destroys it at the end. What the model saw is therefore written to
  // the library it refers to, where the test can read it afterwards.
  struct Model final : SpeechModel {
    explicit Model(FakeLibrary& l) : library(l) {}
    int end_of_text() const override { return 50257; }
    base::Status transcribe(std::span<const float> samples, const DecodeOptions& options) override {
      library.buffers.push_back(samples.size());
      library.languages.push_back(options.language);
      library.first_samples.push_back(samples.empty() ? 0.0F : samples[0]);
      return {};
    }
    std::vector<RawSegment> segments() const override {
      // The segment covers the buffer's first second (100 units of 10 ms). Its number comes from
      // the buffers recorded so far, so each text differs and the repeat filter lets it through.
      return {{0.1F, 0, 100, "chunk " + std::to_string(library.buffers.size()), {}}};
    }
    std::optional<std::string> detected_language() const override { return "en"; }
    FakeLibrary& library;
  };
};

class Run : public ::testing::Test {
 protected:
  // Writes the clip, runs it with the extra options appended, expects success and answers the
  // event lines. The buffers and languages seen stay in library_ for the test to check.
  std::vector<std::string> run(const std::vector<float>& sound,
                               std::vector<std::string> extra = {}) {
    write_wav(folder_ / "clip.wav", sound);
    Arguments args{"prog",    "--model", "m.bin", "--input", (folder_ / "clip.wav").string(),
                   "--worker"};
    args.insert(args.end(), extra.begin(), extra.end());
    CapturedOutput out;
    const auto status = run_transcription(args, library_.backend());
    EXPECT_TRUE(status) << (status ? "" : status.error().full_text());
    return out.lines();
  }
  test::TempDir folder_;
  FakeLibrary library_;
};

std::vector<float> tone(double seconds, float level = 0.3F) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  // Flipping the sign at each sample gives every stretch the same rms, the level itself, so no
  // place is quieter than another unless a test makes it so.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 2 ? level : -level);
  return s;
}

TEST_F(Run, A125SecondClipIsCutOnceInItsQuietStretch) {
  auto sound = tone(125);
  // Half a second of zeros from 114 s on is the one quiet place. The expected cut is 3200 samples
  // into it, at 114.2 s, which leaves 172,800 samples or 10.8 s for the second chunk.
  for (std::size_t i = 114 * 16000; i < 114 * 16000 + 8000; ++i) sound[i] = 0.0F;
  sound[114 * 16000 + 3200] = 0.9F;  // marks the first sample after the cut
  const auto lines = run(sound);
  ASSERT_EQ(library_.buffers.size(), 2U);
  EXPECT_EQ(library_.buffers[0], 114 * 16000 + 3200U);
  EXPECT_EQ(library_.buffers[1], 125 * 16000 - (114 * 16000 + 3200U));
  EXPECT_NEAR(library_.first_samples[1], 0.9F,
              1e-3);  // the second chunk begins with the put-back samples
  // The first chunk asks for detection; the second is given the language detected there.
  EXPECT_EQ(library_.languages, (std::vector<std::string>{"auto", "en"}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                R"({"device":"CPU","durationMs":125000,"type":"info"})",
                R"({"end":1000,"start":0,"text":"chunk 1","type":"segment","words":[]})",
                R"({"doneMs":114200,"type":"progress"})",
                R"({"end":115200,"start":114200,"text":"chunk 2","type":"segment","words":[]})",
                R"({"doneMs":125000,"type":"progress"})",
                R"({"language":"en","type":"done"})",
            }));
}

TEST_F(Run, Exactly120SecondsIsOneWholeChunk) {
  // The chunk is full, but the sample read ahead finds nothing more, so no cut is made.
  run(tone(120));
  EXPECT_EQ(library_.buffers, (std::vector<std::size_t>{1'920'000}));
}

TEST_F(Run, SilentChunksAreSkipped) {
  auto sound = tone(130);
  // 0.00005 becomes 2 in 16 bits, so the stretch is very faint rather than all zeros and has to be
  // caught by the level test.
  std::fill(sound.begin(), sound.begin() + 1'920'000, 0.00005F);
  const auto lines = run(sound, {"--language", "auto"});
  EXPECT_EQ(library_.buffers.size(), 1U);  // only the loud rest
  EXPECT_EQ(library_.languages, (std::vector<std::string>{"auto"}));
  EXPECT_EQ(lines.back(), R"({"language":"auto","type":"done"})");
  // The line after the info line is already progress: a skipped chunk writes no segment but still
  // moves the run on.
  EXPECT_EQ(lines[1].rfind(R"({"doneMs":)", 0), 0U);
}

TEST_F(Run, StartAndLimit) {
  // Skipping takes 80,000 samples. The offset 5000 is below the limit, so one chunk starts; it is
  // cut after 1,763,200 samples, or 110200 ms, and the run stands at 115200, past the limit. That
  // leaves the info, segment, progress and done lines.
  const auto lines = run(tone(300), {"--start-ms", "5000", "--limit-ms", "5001"});
  EXPECT_EQ(library_.buffers, (std::vector<std::size_t>{1'920'000 - 160'000 + 3'200}));
  EXPECT_EQ(lines[2], R"({"doneMs":115200,"type":"progress"})");
  EXPECT_EQ(lines.size(), 4U);
}

TEST_F(Run, AMissingVoiceModelFailsAfterTheInfoLine) {
  write_wav(folder_ / "clip.wav", tone(1));
  CapturedOutput out;
  const auto status = run_transcription(
      {"prog", "--model", "m", "--input", (folder_ / "clip.wav").string(), "--vad", "v.bin"},
      library_.backend());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "speech detection didn't load (NullPointer)");
  // Only the info line: it is written before the models load, and a failed run writes no done
  // line.
  EXPECT_EQ(out.lines().size(), 1U);
}

TEST(Sound, TakeSamplesAtTheEndGivesFewerThenNone) {
  test::TempDir folder;
  write_wav(folder / "a.wav", tone(1));
  auto reader = open_sound((folder / "a.wav").string());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->duration_ms(), 1000U);
  EXPECT_EQ(reader->take_samples(10'000)->size(), 10'000U);
  EXPECT_EQ(reader->take_samples(10'000)->size(), 6'000U);
  EXPECT_TRUE(reader->take_samples(10'000)->empty());
  // Samples can be put back even after the end was reached, and a take larger than what is left
  // gives just those.
  reader->put_back_samples({1, 2});
  EXPECT_EQ(*reader->take_samples(5), (std::vector<float>{1, 2}));
}

TEST(Sound, ResamplesToMono16kHz) {
  test::TempDir folder;
  const std::string out = (folder / "stereo.wav").string();
  // Needs ffmpeg on the search path. Two channels at 44100 Hz make both conversions count: unmixed
  // channels would double the total, and an unchanged rate would give about 88,200.
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
      "\"sine=frequency=300:sample_rate=44100:duration=2\" -ac 2 '" +
      out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto reader = open_sound(out);
  ASSERT_TRUE(reader);
  std::size_t total = 0;
  for (;;) {
    auto piece = reader->take_samples(4096);
    ASSERT_TRUE(piece);
    if (piece->empty()) break;
    total += piece->size();
  }
  // Two seconds at 16 kHz, give or take 2 ms.
  EXPECT_NEAR(static_cast<double>(total), 32000.0,
              32.0);  // what the resampler holds at the end is kept
}

TEST(Sound, ErrorsNameTheFile) {
  const auto missing = open_sound("/nonexistent/clip \"1\".mp4");
  ASSERT_FALSE(missing);
  // The code in brackets is the negative error number as 32 bits: -2, no such file, reads
  // 0xFFFFFFFE. The quotes in the name appear as they are, without escapes.
  EXPECT_EQ(
      missing.error().full_text(),
      "This PC can't read /nonexistent/clip \"1\".mp4: No such file or directory (0xFFFFFFFE)");
  EXPECT_EQ(codec_missing_error(-1).full_text(),
            "This PC can't decode this clip's sound (a codec may be missing): Operation not "
            "permitted (0xFFFFFFFF)");
  EXPECT_EQ(no_sound_error().full_text(), "this clip has no sound");
}

}  // namespace
}  // namespace montaro::transcribe
