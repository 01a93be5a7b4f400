// The real worker programs on real files with the generated model.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "json/parse.hpp"
#include "tests/support/test_support.hpp"
#include "transcribe/testing/run_program.hpp"
#include "transcribe/testing/test_model.hpp"
#include "transcribe/testing/test_vad_model.hpp"

namespace montaro::transcribe {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

// Two tests build their expected message from this text. The worker puts a colon and the speech
// library's own reason after it, and ABrokenModelDoesNotLoad compares the whole line, so the
// wording must match the program's to the letter.
const char* const k_model_text = "the speech model didn't load (download it again in Settings)";

// The tests start a worker program as a child process and judge it by its exit code and by what it
// prints: one JSON object per line, told apart by its "type" (info, segment, progress, done or
// error). The static helpers build the command line and read those lines back.
class Worker : public ::testing::Test {
 protected:
  // The model and media are made once per build folder and shared by every test process; a
  // process that finds them missing makes them aside and moves them in whole.
  static void SetUpTestSuite() {
    // The folder outlives the test run, since nothing here removes it. After a change to
    // make_fixtures, delete it by hand, or the tests go on using the old files.
    const fs::path shared = test::build_dir() / "worker-fixtures";
    if (!fs::exists(shared / "ready")) {
      // The process id keeps two test processes that start together from writing into the same
      // folder. It sits beside the shared folder, so the rename below stays on one file system.
      const fs::path aside = shared.string() + "." + std::to_string(::getpid());
      // An earlier process with the same id may have left its folder behind.
      fs::remove_all(aside);
      fs::create_directories(aside);
      make_fixtures(aside);
      test::write_file(aside / "ready", "");
      std::error_code ec;
      // Renaming a folder onto one that already has files in it fails. The error_code form turns
      // that into a value instead of an exception, so the process that comes second drops its own
      // copy and uses the first one's.
      fs::rename(aside, shared, ec);
      if (ec) fs::remove_all(aside);  // another test process was first
    }
    folder_ = new fs::path(shared);
  }
  static void make_fixtures(const fs::path& folder) {
    testing::write_test_model(folder / "tiny-random.bin");
    // Media made here by ffmpeg: silence, a video without sound, 125 s of sound with a quiet
    // stretch, and a clip cut short.
    ffmpeg("-f lavfi -i anullsrc=r=16000:cl=mono -t 3 " + quoted(folder / "silence.wav"));
    ffmpeg("-f lavfi -i testsrc=size=64x64:rate=5 -t 2 -c:v mpeg4 -an " +
           quoted(folder / "video.mp4"));
    // The outer double quotes are for the shell. The single quotes inside reach ffmpeg and keep
    // the commas of between() from being read as the start of another filter. The volume is 0 from
    // 112.5 s to 113.5 s, and the chunk-limit test relies on those two times.
    ffmpeg(
        "-f lavfi -i \"sine=frequency=440:sample_rate=16000:duration=125\" -af "
        "\"volume=enable='between(t,112.5,113.5)':volume=0\" " +
        quoted(folder / "long.wav"));
    const std::string jfk = test::read_file(MONTARO_JFK_MP3);
    test::write_file(folder / "truncated.mp3", jfk.substr(0, jfk.size() / 3));
    test::write_file(folder / "not media.mp4", "this is plain text, not a media file\n");
    fs::create_directories(folder / "with space");
    fs::copy_file(MONTARO_JFK_MP3, folder / "with space" / "Grüße jfk.mp3");
  }
  static void TearDownTestSuite() {
    // Frees the path object alone; the files stay for the other test processes.
    delete folder_;
    folder_ = nullptr;
  }

  static void ffmpeg(const std::string& args) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + args;
    // ASSERT_EQ returns from the function it stands in, so this helper has to be void.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // For the shell command in ffmpeg(), where single quotes keep spaces in a path together. The
  // path itself must not contain a single quote.
  static std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

  static fs::path model() { return *folder_ / "tiny-random.bin"; }
  static fs::path cpu() { return test::build_dir() / "montaro-transcribe-cpu"; }
  static fs::path gpu() { return test::build_dir() / "montaro-transcribe"; }

  // A worker run on the file with the generated model; extra arguments follow.
  static testing::ProgramRun transcribe(const fs::path& input, std::vector<std::string> extra = {},
                                        const fs::path& program = cpu()) {
    std::vector<std::string> args{"--model", model().string(), "--input", input.string()};
    // No --worker is added here, so these runs go through the supervisor unless a test passes that
    // option itself.
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(program, args, {{"GGML_VK_VISIBLE_DEVICES", "0"}});
  }

  static json::Value parsed(const std::string& line) {
    // A line that isn't JSON is recorded as a failure, and a default Value is returned in its
    // place, so the caller can go on.
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    return v ? *v : json::Value();
  }
  static std::int64_t integer(const json::Value& v, const char* key) {
    const auto* m = v.find(key);
    EXPECT_TRUE(m) << key;
    if (!m) return 0;
    // The parser keeps signed and unsigned integers as separate kinds, so the kind has to be
    // checked before the value is read. A missing key counts as a failure and gives 0.
    return m->kind() == json::Value::Kind::integer ? m->as_int()
                                                   : static_cast<std::int64_t>(m->as_uint());
  }
  static std::string type_of(const std::string& line) {
    const auto v = parsed(line);
    const auto* t = v.find("type");
    // A missing or non-string type gives an empty string, which matches none of the expected
    // names, so the caller's comparison fails without a null pointer being followed.
    return t && t->is_string() ? t->as_string() : "";
  }
  static std::vector<std::string> types(const testing::ProgramRun& run) {
    std::vector<std::string> out;
    for (const auto& l : run.lines) out.push_back(type_of(l));
    return out;
  }

  // Set before the suite's first test and freed after its last, so it may be followed in test
  // bodies and helpers but not in static initializers.
  static fs::path* folder_;
};

fs::path* Worker::folder_ = nullptr;

TEST_F(Worker, CpuProbe) {
  // The trailing --model has no value, and the probe must succeed all the same: it needs neither a
  // model nor an input. With no input there is no durationMs in the line either.
  const auto run = run_program(cpu(), {"--worker", "--probe", "--model"});
  EXPECT_EQ(run.output, "{\"device\":\"CPU\",\"type\":\"info\"}\n");
  EXPECT_EQ(run.status.code, 0);
}

TEST_F(Worker, TranscribesJfkWithTheGeneratedModel) {
  const auto run = transcribe(MONTARO_JFK_MP3);
  ASSERT_EQ(run.status.code, 0) << run.output;
  // Info, progress and done are the least a run prints; segments are optional here. The check also
  // protects the size() - 2 below, which would wrap around to a huge index for a single line.
  ASSERT_GE(run.lines.size(), 3U) << run.output;
  EXPECT_EQ(run.lines.front(), R"({"device":"CPU","durationMs":11088,"type":"info"})");
  // The last doneMs (11000) is not the duration in the info line (11088), so neither number can be
  // derived from the other.
  EXPECT_EQ(run.lines[run.lines.size() - 2], R"({"doneMs":11000,"type":"progress"})");
  EXPECT_EQ(type_of(run.lines.back()), "done");
  // Visits the lines between info and the closing progress and done. With 5 lines, i takes the
  // values 1 and 2. A second progress line would fail here, so the clip has to be done in one
  // chunk.
  for (std::size_t i = 1; i + 2 < run.lines.size(); ++i) {
    const auto v = parsed(run.lines[i]);
    EXPECT_EQ(type_of(run.lines[i]), "segment") << run.lines[i];
    EXPECT_LT(integer(v, "start"), integer(v, "end"));
    EXPECT_FALSE(v.find("text")->as_string().empty());
  }
}

TEST_F(Worker, TokenTimingAndAPathWithSpacesAndNonAsciiLetters) {
  const auto run = transcribe(*folder_ / "with space" / "Grüße jfk.mp3",
                              {"--timing", "tokens", "--language", "en"});
  ASSERT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(type_of(run.lines.front()), "info");
  EXPECT_EQ(run.lines.back(), R"({"language":"en","type":"done"})");
}

TEST_F(Worker, StartPastTheEndGivesInfoThenDone) {
  // 60 s lies past the 11 s clip, so no chunk is run and no progress line appears, yet the run
  // counts as a success.
  const auto run = transcribe(MONTARO_JFK_MP3, {"--start-ms", "60000", "--language", "en"});
  ASSERT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(types(run), (std::vector<std::string>{"info", "done"}));
  EXPECT_EQ(run.lines.back(), R"({"language":"en","type":"done"})");
}

// The limit decides whether another chunk may start; it doesn't shorten one that is running. With
// start 0 and limit 1, the first chunk runs on to its cut near 113 s, and the next would start far
// past the limit.
TEST_F(Worker, ALimitOfStartPlusOneRunsExactlyOneChunk) {
  const auto run = transcribe(*folder_ / "long.wav",
                              {"--start-ms", "0", "--limit-ms", "1", "--timing", "tokens"});
  ASSERT_EQ(run.status.code, 0) << run.output;
  std::vector<std::string> progress;
  for (const auto& l : run.lines) {
    if (type_of(l) == "progress") progress.push_back(l);
  }
  ASSERT_EQ(progress.size(), 1U) << run.output;
  // The 125 s clip is cut in its quiet stretch, 112.5 s to 113.5 s.
  const auto done_ms = integer(parsed(progress[0]), "doneMs");
  EXPECT_GE(done_ms, 112500);
  EXPECT_LE(done_ms, 113500);
}

// No --language is given and there is no speech to detect one from, so the language is null. The
// progress line still reaches the full 3000 ms.
TEST_F(Worker, SilenceGivesProgressAndDoneWithoutLanguage) {
  const auto run = transcribe(*folder_ / "silence.wav");
  ASSERT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(run.output,
            "{\"device\":\"CPU\",\"durationMs\":3000,\"type\":\"info\"}\n"
            "{\"doneMs\":3000,\"type\":\"progress\"}\n"
            "{\"language\":null,\"type\":\"done\"}\n");
}

TEST_F(Worker, BadInputGivesItsErrorLine) {
  const std::string missing_model = (*folder_ / "no such model.bin").string();
  const std::string not_media = (*folder_ / "not media.mp4").string();
  // Each message is compared by its beginning, because the library's reason may follow. In the
  // case of the file that isn't there, 0xFFFFFFFE is the error -2 written as an unsigned 32-bit
  // number (4294967296 - 2), where 2 is Linux's number for "No such file or directory".
  const struct {
    std::vector<std::string> args;
    std::string message_start;
  } cases[] = {
      {{"--input", MONTARO_JFK_MP3}, "--model is missing"},
      {{"--model", model().string()}, "--input is missing"},
      {{"--model", missing_model, "--input", MONTARO_JFK_MP3},
       std::string(k_model_text) + ": Failed to create a new whisper context."},
      {{"--model", model().string(), "--input", not_media},
       "This PC can't read " + not_media + ": "},
      {{"--model", model().string(), "--input", (*folder_ / "video.mp4").string()},
       "this clip has no sound"},
      {{"--model", model().string(), "--input", (*folder_ / "gone é.mp4").string()},
       "This PC can't read " + (*folder_ / "gone é.mp4").string() +
           ": No such file or directory (0xFFFFFFFE)"},
      {{"--model", model().string(), "--input", MONTARO_JFK_MP3, "--vad", missing_model},
       "speech detection didn't load (NullPointer)"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Runs the worker without its supervisor. The argument lists above all end in a value, so the
    // added option can't be taken for the value of the one before it.
    args.push_back("--worker");
    const auto run = run_program(cpu(), args);
    EXPECT_EQ(run.status.code, 1) << run.output;
    ASSERT_FALSE(run.lines.empty());
    // The error is the last line; an info line may come before it when the media could be opened.
    const auto v = parsed(run.lines.back());
    EXPECT_EQ(type_of(run.lines.back()), "error");
    // rfind with position 0 looks at the start of the string alone, so a result of 0 means "begins
    // with".
    EXPECT_EQ(v.find("message")->as_string().rfind(c.message_start, 0), 0U) << run.lines.back();
  }
}

// The generated voice-activity model hears speech everywhere: the run goes through the detector
// and the speech model to its end.
TEST_F(Worker, RunsToDoneWithTheGeneratedVoiceActivityModel) {
  test::TempDir scratch;
  testing::write_test_vad_model(scratch / "tiny-vad.bin");
  const auto run = transcribe(MONTARO_JFK_MP3, {"--vad", (scratch / "tiny-vad.bin").string()});
  ASSERT_EQ(run.status.code, 0) << run.output;
  // At least one segment: the detector passed speech on to the speech model.
  ASSERT_GE(run.lines.size(), 4U) << run.output;
  EXPECT_EQ(run.lines.front(), R"({"device":"CPU","durationMs":11088,"type":"info"})");
  EXPECT_EQ(run.lines[run.lines.size() - 2], R"({"doneMs":11000,"type":"progress"})");
  EXPECT_EQ(type_of(run.lines.back()), "done");
  // As in the run without a detector, what lies between info and the last two lines must be
  // segments.
  for (std::size_t i = 1; i + 2 < run.lines.size(); ++i) {
    EXPECT_EQ(type_of(run.lines[i]), "segment") << run.lines[i];
  }
}

TEST_F(Worker, ABrokenVoiceActivityModelDoesNotLoad) {
  test::TempDir scratch;
  testing::write_test_vad_model(scratch / "whole.bin");
  const std::string bytes = test::read_file(scratch / "whole.bin");
  // Each file is broken in a different way, but they must all end in the same message and exit
  // code, not in a crash.
  const struct {
    const char* name;
    std::string content;
  } models[] = {
      {"truncated.bin", bytes.substr(0, bytes.size() / 2)},
      {"wrong format.bin", "GGUF this is not a voice-activity model at all"},
      {"header only.bin", bytes.substr(0, 60)},
      // the library would read the speech model's header as this one's and abort
      {"speech model.bin", test::read_file(model())},
  };
  for (const auto& m : models) {
    test::write_file(scratch / m.name, m.content);
    const auto run = transcribe(MONTARO_JFK_MP3, {"--vad", (scratch / m.name).string()});
    EXPECT_EQ(run.status.code, 1) << m.name;
    // The media is opened and its info line printed before the detector is loaded, so a bad
    // detector shows up as the second line.
    ASSERT_EQ(run.lines.size(), 2U) << m.name << run.output;
    EXPECT_EQ(type_of(run.lines[0]), "info");
    // The raw string needs the delimiter j because the message contains a closing parenthesis
    // followed by a quote, which would end a plain one early.
    EXPECT_EQ(run.lines[1],
              R"j({"message":"speech detection didn't load (NullPointer)","type":"error"})j")
        << m.name;
  }
}

TEST_F(Worker, ABrokenModelDoesNotLoad) {
  const std::string bytes = test::read_file(model());
  // Covers a file cut in the middle, one cut after 40 bytes, one of another format and one with no
  // bytes at all.
  const struct {
    const char* name;
    std::string content;
  } models[] = {
      {"truncated.bin", bytes.substr(0, bytes.size() / 2)},
      {"header only.bin", bytes.substr(0, 40)},
      {"wrong format.bin", "GGUF this is not a whisper model at all"},
      {"empty.bin", ""},
  };
  test::TempDir scratch;
  for (const auto& m : models) {
    test::write_file(scratch / m.name, m.content);
    const auto run =
        run_program(cpu(), {"--model", (scratch / m.name).string(), "--input", MONTARO_JFK_MP3});
    EXPECT_EQ(run.status.code, 1) << m.name;
    ASSERT_EQ(run.lines.size(), 2U) << m.name << run.output;
    EXPECT_EQ(type_of(run.lines[0]), "info");
    // The shared text can be pasted into the JSON as it is because it holds no double quote or
    // backslash that would need escaping.
    EXPECT_EQ(run.lines[1], std::string(R"({"message":")") + k_model_text +
                                R"j(: Failed to create a new whisper context.","type":"error"})j")
        << m.name;
  }
}

TEST_F(Worker, ATruncatedFileIsTranscribedAsFarAsItGoes) {
  const auto run = transcribe(*folder_ / "truncated.mp3", {"--timing", "tokens"});
  // Input that breaks off is not an error: the exit code is 0 and the run closes with done. No
  // times are checked, as they depend on how much can be decoded.
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(type_of(run.lines.front()), "info");
  EXPECT_EQ(type_of(run.lines.back()), "done");
}

TEST_F(Worker, AClosedOutputEndsTheWorkerWithCode3) {
  auto child = platform::start_process({.program = cpu().string(),
                                        .arguments = {"--probe"},
                                        .output = platform::Stdio::pipe,
                                        .error = platform::Stdio::null});
  ASSERT_TRUE(child);
  // Closes the reading end ahead of the wait, which leaves the probe's line without a reader. The
  // worker must then exit by itself with 3, a different code from the 1 used for bad input.
  child->stdout_pipe().reset();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
}

TEST_F(Worker, TheSupervisorForwardsAWholeRun) {
  // Without --worker the program supervises a child and passes its lines on. The language given
  // comes back in the done line even though silence has no speech, where the same file without the
  // option gives null.
  const auto run = run_program(cpu(), {"--model", model().string(), "--input",
                                       (*folder_ / "silence.wav").string(), "--language", "de"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.output,
            "{\"device\":\"CPU\",\"durationMs\":3000,\"type\":\"info\"}\n"
            "{\"doneMs\":3000,\"type\":\"progress\"}\n"
            "{\"language\":\"de\",\"type\":\"done\"}\n");
}

// The supervisor's own options come before the caller's, so an option that ends the command line
// has no value in the child either, as in the caller's list.
TEST_F(Worker, AnOptionThatEndsTheCommandLineHasNoValueUnderTheSupervisor) {
  const std::string silence = (*folder_ / "silence.wav").string();
  // If the supervisor added its own options at the end, --model would take one of them as its
  // value and the message would be a different one.
  const auto missing = run_program(cpu(), {"--input", silence, "--model"});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_EQ(missing.output, "{\"message\":\"--model is missing\",\"type\":\"error\"}\n");
  // No voice-activity model named: the run goes on without one.
  const auto run = run_program(cpu(), {"--model", model().string(), "--input", silence, "--vad"});
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(run.output,
            "{\"device\":\"CPU\",\"durationMs\":3000,\"type\":\"info\"}\n"
            "{\"doneMs\":3000,\"type\":\"progress\"}\n"
            "{\"language\":null,\"type\":\"done\"}\n");
}

#if MONTARO_HAVE_GPU_WORKER
TEST_F(Worker, GpuProbeNamesTheVulkanDevice) {
  const auto run = run_program(gpu(), {"--probe"}, {{"GGML_VK_VISIBLE_DEVICES", "0"}});
  EXPECT_EQ(run.status.code, 0);
  ASSERT_EQ(run.lines.size(), 1U) << run.output;
  const auto device = parsed(run.lines[0]).find("device")->as_string();
  // The name before the suffix depends on the machine's device and driver, so the ending alone is
  // compared.
  EXPECT_TRUE(device.ends_with(" (Vulkan)")) << device;
}

TEST_F(Worker, GpuBuildTranscribesOnSoftwareVulkan) {
  const auto run = transcribe(MONTARO_JFK_MP3, {}, gpu());
  ASSERT_EQ(run.status.code, 0) << run.output;
  EXPECT_TRUE(parsed(run.lines.front()).find("device")->as_string().ends_with(" (Vulkan)"));
  EXPECT_EQ(type_of(run.lines.back()), "done");
}

TEST_F(Worker, GpuBuildWithoutAnyVulkanDeviceFailsBeforeItsInfoLine) {
  // Both variables tell the Vulkan loader which driver files to use, and different loader versions
  // read different ones. Pointing both at a file that doesn't exist leaves it without a driver.
  const auto run = run_program(gpu(), {"--probe"},
                               {{"GGML_VK_VISIBLE_DEVICES", "0"},
                                {"VK_ICD_FILENAMES", "/nonexistent.json"},
                                {"VK_DRIVER_FILES", "/nonexistent.json"}});
  EXPECT_NE(run.status.code, 0);
  // No output at all passes too. Any line that is printed must still be valid JSON, since type_of
  // records a failure for one that doesn't parse.
  for (const auto& l : run.lines) EXPECT_NE(type_of(l), "info") << l;
}
#endif

}  // namespace
}  // namespace montaro::transcribe
