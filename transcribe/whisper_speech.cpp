/*
 * Puts the whisper.cpp library behind the program's speech interfaces. whisper_backend hands out
 * three functions: one names the device, one loads a speech model and one loads a speech detector.
 * A loaded model owns a context and a state; transcribe leaves its results in the state, and
 * segments and detected_language read them from there, so they are called after it and describe
 * the latest run. Load and run failures come back as error results.
 */
#include "transcribe/whisper_speech.hpp"

#include <cfloat>
#include <cstdlib>
#include <string>

#include "transcribe/model_file.hpp"
#include "transcribe/text.hpp"
#include "whisper.h"
#if MONTARO_TRANSCRIBE_GPU
#include "base/utf8.hpp"
#include "ggml-vulkan.h"
#endif

namespace montaro::transcribe {
namespace {

// The macro needs a numeric value even in a CPU build: #if reads an undefined name as 0, but this
// expression would not compile.
constexpr bool k_gpu_build = MONTARO_TRANSCRIBE_GPU != 0;
constexpr const char* k_load_failure = "Failed to create a new whisper context.";

// Silence takes a real function, because a null callback puts the library's default logger back.
void quiet_log(ggml_log_level, const char*, void*) {}

// This and the next three let unique_ptr release the C library's handles on every way out,
// including a load that fails halfway. unique_ptr doesn't call them for null.
struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};
struct DetectorFree {
  void operator()(whisper_vad_context* c) const { whisper_vad_free(c); }
};
struct SegmentsFree {
  void operator()(whisper_vad_segments* s) const { whisper_vad_free_segments(s); }
};

std::string device_name() {
#if MONTARO_TRANSCRIBE_GPU
  const int count = ggml_backend_vk_get_device_count();
  std::string first;
  for (int i = 0; i < count; ++i) {
    // A fixed buffer can cut a long name inside a character; the lossy conversion below keeps the
    // text valid UTF-8.
    char description[256] = {};
    ggml_backend_vk_get_device_description(i, description, sizeof description);
    std::size_t free_bytes = 0, total_bytes = 0;
    ggml_backend_vk_get_device_memory(i, &free_bytes, &total_bytes);
    // Device 0 is the one load_model asks for, so its name is the one reported.
    if (i == 0)
      first = base::lossy_utf8(std::string_view(description), base::Lossy::each_maximal_part);
  }
  if (count > 0) return std::string(base::trim_white_space(first)) + " (Vulkan)";
#endif
  return "CPU";
}

class WhisperModel final : public SpeechModel {
 public:
  WhisperModel(std::unique_ptr<whisper_context, ContextFree> context,
               std::unique_ptr<whisper_state, StateFree> state)
      : context_(std::move(context)), state_(std::move(state)) {}

  int end_of_text() const override { return whisper_token_eot(context_.get()); }

  base::Status transcribe(std::span<const float> samples, const DecodeOptions& options) override {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // One candidate per decode, also when the library retries at a higher temperature.
    params.greedy.best_of = 1;
    params.n_threads = options.threads;
    // This stores a pointer, not a copy; options outlives the call below, so it stays valid.
    params.language = options.language.c_str();
    // Text from an earlier run isn't used as a prompt, so reusing the state doesn't let one clip
    // colour the next.
    params.no_context = true;
    // Needed for the per-token t0 and t1 that segments() copies.
    params.token_timestamps = true;
    params.suppress_nst = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    const int result = whisper_full_with_state(context_.get(), state_.get(), params, samples.data(),
                                               static_cast<int>(samples.size()));
    if (result != 0) {
      return base::fail(
          base::Error("transcribing failed")
              .caused_by("the speech library gave up with code " + std::to_string(result)));
    }
    return {};
  }

  // Copies everything into own strings and numbers, because the library's text pointers belong to
  // the state and don't last past the next run. Times stay in the library's units of 10 ms, so 150
  // is 1.5 seconds.
  std::vector<RawSegment> segments() const override {
    whisper_state* state = state_.get();
    std::vector<RawSegment> out;
    const int count = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < count; ++i) {
      RawSegment segment;
      segment.no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state, i);
      segment.t0 = whisper_full_get_segment_t0_from_state(state, i);
      segment.t1 = whisper_full_get_segment_t1_from_state(state, i);
      // Making a string from a null pointer is undefined, so a missing text leaves the field as it
      // was constructed.
      if (const char* text = whisper_full_get_segment_text_from_state(state, i))
        segment.text = text;
      const int tokens = whisper_full_n_tokens_from_state(state, i);
      for (int k = 0; k < tokens; ++k) {
        const whisper_token_data data = whisper_full_get_token_data_from_state(state, i, k);
        RawToken token;
        token.id = whisper_full_get_token_id_from_state(state, i, k);
        // A token can hold just some of a character's bytes, so its text alone need not be valid
        // UTF-8.
        if (const char* text =
                whisper_full_get_token_text_from_state(context_.get(), state, i, k)) {
          token.text = text;
        }
        token.t0 = data.t0;
        token.t1 = data.t1;
        // Meaningful only when the model was loaded with DTW timing.
        token.t_dtw = data.t_dtw;
        segment.tokens.push_back(std::move(token));
      }
      out.push_back(std::move(segment));
    }
    return out;
  }

  // Turns the library's language number into its short code, such as "en"; a negative number or
  // one without a code gives no language.
  std::optional<std::string> detected_language() const override {
    const int id = whisper_full_lang_id_from_state(state_.get());
    if (id < 0) return std::nullopt;
    const char* code = whisper_lang_str(id);
    if (!code) return std::nullopt;
    return std::string(code);
  }

 private:
  // Members are destroyed in reverse order, so the state goes before the context it was created
  // from; keep this order.
  std::unique_ptr<whisper_context, ContextFree> context_;
  std::unique_ptr<whisper_state, StateFree> state_;
};

class WhisperDetector final : public SpeechDetector {
 public:
  explicit WhisperDetector(std::unique_ptr<whisper_vad_context, DetectorFree> context)
      : context_(std::move(context)) {}

  base::Result<std::vector<SpeechTimes>> speech(std::span<const float> samples) override {
    whisper_vad_params params = whisper_vad_default_params();
    params.threshold = 0.5F;
    // Speech shorter than 250 ms is dropped, and a pause must last 100 ms to end a segment.
    // FLT_MAX lifts the limit on a segment's length, and each segment is padded by 30 ms.
    params.min_speech_duration_ms = 250;
    params.min_silence_duration_ms = 100;
    params.max_speech_duration_s = FLT_MAX;
    params.speech_pad_ms = 30;
    params.samples_overlap = 0.1F;
    std::unique_ptr<whisper_vad_segments, SegmentsFree> found(whisper_vad_segments_from_samples(
        context_.get(), params, samples.data(), static_cast<int>(samples.size())));
    // Null means the detector failed. A clip without speech gives a list with no entries instead,
    // and so an empty result.
    if (!found) return base::fail("speech detection failed (NullPointer)");
    std::vector<SpeechTimes> times;
    const int count = whisper_vad_segments_n_segments(found.get());
    for (int i = 0; i < count; ++i) {
      times.push_back({whisper_vad_segments_get_segment_t0(found.get(), i),
                       whisper_vad_segments_get_segment_t1(found.get(), i)});
    }
    return times;
  }

 private:
  std::unique_ptr<whisper_vad_context, DetectorFree> context_;
};

base::Result<std::unique_ptr<SpeechModel>> load_model(const std::string& path,
                                                      const ModelOptions& options) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = k_gpu_build;
  // The library turns DTW timestamps off when flash attention is on, so it is used only with token
  // timing.
  params.flash_attn = k_gpu_build && options.timing == Timing::tokens;
  params.gpu_device = 0;
  params.dtw_token_timestamps = options.timing == Timing::dtw;
  // The preset names decoder heads by layer and position, so DTW timing needs a model that has
  // those heads.
  params.dtw_aheads_preset = WHISPER_AHEADS_LARGE_V3_TURBO;
  // The cast comes first so that the product is computed in size_t: 4096 MiB is 4294967296 bytes,
  // more than a 32-bit int holds.
  params.dtw_mem_size = static_cast<std::size_t>(options.dtw_mem_mib) * 1024 * 1024;
  // A file that fails the check never reaches the library and ends in the same error as one the
  // library refuses. The state is left out here and created below, where its failure gets a
  // message of its own.
  std::unique_ptr<whisper_context, ContextFree> context(
      model_file_is_whole(path) ? whisper_init_from_file_with_params_no_state(path.c_str(), params)
                                : nullptr);
  if (!context) {
    return base::fail(base::Error("the speech model didn't load (download it again in Settings)")
                          .caused_by(k_load_failure));
  }
  std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(context.get()));
  if (!state) {
    return base::fail(base::Error("the speech model didn't start").caused_by(k_load_failure));
  }
  return std::unique_ptr<SpeechModel>(
      std::make_unique<WhisperModel>(std::move(context), std::move(state)));
}

base::Result<std::unique_ptr<SpeechDetector>> load_detector(const std::string& path) {
  whisper_vad_context_params params = whisper_vad_default_context_params();
  // The detector runs on the CPU in every build, with a fixed thread count that doesn't follow the
  // decode options.
  params.n_threads = 4;
  params.use_gpu = false;
  params.gpu_device = 0;
  std::unique_ptr<whisper_vad_context, DetectorFree> context(
      vad_file_is_whole(path) ? whisper_vad_init_from_file_with_params(path.c_str(), params)
                              : nullptr);
  if (!context) return base::fail("speech detection didn't load (NullPointer)");
  return std::unique_ptr<SpeechDetector>(std::make_unique<WhisperDetector>(std::move(context)));
}

}  // namespace

// Call this before loading a model: the environment variable and the log callback apply to the
// whole process. The final 0 passed to setenv keeps a value that is already set.
SpeechBackend whisper_backend() {
  // A failed assertion in the library would otherwise start a debugger to print a backtrace,
  // and the dying child would hang instead of ending.
  setenv("GGML_NO_BACKTRACE", "1", 0);
  // The library's own reports would only go to the null device.
  whisper_log_set(quiet_log, nullptr);
  // The order must match the struct's fields. The loaders have internal linkage, so other files
  // reach them through these pointers.
  return {device_name, load_model, load_detector};
}

}  // namespace montaro::transcribe
