/*
 * Runs one transcription from arguments to event lines. The sound is opened and announced before
 * the models load, then the start is skipped and the loop takes a chunk, decodes it and moves the
 * file offset on by the chunk's length. RunState carries the offset, the language and the last
 * written segment from chunk to chunk, so chunks must go through in file order. The first failure
 * ends the run and is returned before the done line.
 */
#include "transcribe/run.hpp"

#include <algorithm>
#include <thread>

#include "base/try.hpp"
#include "transcribe/events.hpp"
#include "transcribe/sound.hpp"

namespace montaro::transcribe {
namespace {

// Rounds down to whole milliseconds: at 16 samples each, 1,827,200 samples give 114200 and 15 give
// 0.
std::int64_t samples_to_ms(std::size_t samples) {
  return static_cast<std::int64_t>(samples * 1000 / k_samples_per_second);
}

// Skips the first start_ms of sound; answers how much was skipped.
base::Result<std::int64_t> skip_start(SoundReader& reader, std::int64_t start_ms) {
  std::int64_t skipped = 0;
  // Skips by reading, at most one chunk at a time: 130000 ms takes 1,920,000 samples and then
  // 160,000. A zero or negative start reads nothing. A start past the end stops at the empty take,
  // so the answer is the sound's real length, not the request.
  while (skipped < start_ms) {
    const auto remaining = static_cast<std::uint64_t>(start_ms - skipped);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining * 16, k_chunk_samples));
    MONTARO_TRY(auto taken, reader.take_samples(want));
    if (taken.empty()) break;
    skipped += samples_to_ms(taken.size());
  }
  return skipped;
}

// The language stays empty until an option or a decoded chunk sets it; the offset is where the
// next chunk begins in the file.
struct RunState {
  std::int64_t offset_ms = 0;
  std::optional<std::string> language;
  std::optional<Segment> last_written;
};

// Takes the next chunk, cut at a quiet point when it is full and more sound follows.
base::Result<std::vector<float>> next_chunk(SoundReader& reader) {
  auto chunk = reader.take_samples(k_chunk_samples);
  if (!chunk || chunk->size() < k_chunk_samples) return chunk;
  // A full chunk may also be the last one. Reading one sample ahead tells: if nothing is buffered
  // afterwards the sound is over, and the chunk stays whole instead of leaving a needless short
  // rest.
  MONTARO_TRY_VOID(reader.read_samples(1));
  if (reader.buffered() == 0) return chunk;
  const std::size_t cut = quiet_cut(*chunk);
  // The tail is copied back to the reader before the resize discards it, so the next chunk begins
  // exactly at the cut.
  reader.put_back_samples(
      std::vector<float>(chunk->begin() + static_cast<std::ptrdiff_t>(cut), chunk->end()));
  chunk->resize(cut);
  return chunk;
}

base::Status transcribe_chunk(std::span<const float> chunk, SpeechModel& model,
                              SpeechDetector* detector, Timing timing, int threads, RunState& run) {
  const std::int64_t chunk_ms = samples_to_ms(chunk.size());
  // Written as "not greater" so that a NaN level counts as silence too.
  if (!(rms(chunk) > k_silence_rms)) return {};
  std::vector<SpeechSpan> spans;
  std::vector<float> joined;
  std::span<const float> buffer = chunk;
  if (detector) {
    MONTARO_TRY(auto speech, detector->speech(chunk));
    spans = spans_from_speech(speech, chunk.size());
    if (spans.empty()) return {};
    joined = speech_buffer(chunk, spans);
    buffer = joined;
  } else {
    // Without a detector one span maps the buffer onto the chunk unchanged, so times take the same
    // path in both cases.
    spans.push_back({0, 0, chunk.size()});
  }
  if (auto s = model.transcribe(buffer, {run.language.value_or("auto"), threads}); !s) return s;
  // The first detected language is used for all later chunks. A given --language is never
  // replaced, not even the word "auto".
  if (!run.language) run.language = model.detected_language();
  const ChunkPlace place{spans, chunk, run.offset_ms, chunk_ms};
  const auto result = model.segments();
  for (const Segment& segment :
       assemble_segments(result, place, model.end_of_text(), timing, run.last_written)) {
    emit_event(segment_line(segment));
  }
  return {};
}

}  // namespace

int decoding_threads() {
  const unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 4 : static_cast<int>(std::min(reported, 8U));
}

base::Status run_transcription(const Arguments& arguments, const SpeechBackend& backend) {
  const auto model_path = option_value(arguments, "--model");
  if (!model_path) return base::fail("--model is missing");
  const auto input = option_value(arguments, "--input");
  if (!input) return base::fail("--input is missing");
  RunState run;
  if (const auto language = option_value(arguments, "--language"))
    run.language = std::string(*language);
  const auto limit_ms = signed_option(arguments, "--limit-ms");
  const std::int64_t start_ms = signed_option(arguments, "--start-ms").value_or(0);

  MONTARO_TRY(auto reader, open_sound(std::string(*input)));
  emit_event(info_line(backend.device_name(), reader.duration_ms()));

  ModelOptions model_options;
  const auto timing_value = option_value(arguments, "--timing");
  model_options.timing = timing_value == "tokens" ? Timing::tokens : Timing::dtw;
  if (const auto mib = unsigned_option(arguments, "--dtw-mem")) model_options.dtw_mem_mib = *mib;

  MONTARO_TRY(auto model, backend.load_model(std::string(*model_path), model_options));
  std::unique_ptr<SpeechDetector> detector;
  if (const auto vad = option_value(arguments, "--vad")) {
    MONTARO_TRY(auto loaded, backend.load_detector(std::string(*vad)));
    detector = std::move(loaded);
  }
  const int threads = decoding_threads();

  MONTARO_TRY(auto skipped, skip_start(reader, start_ms));
  run.offset_ms = skipped;

  for (;;) {
    // The limit is a position in the file, checked only before a chunk begins, so the last chunk
    // may run past it.
    if (limit_ms && run.offset_ms >= *limit_ms) break;
    // The file can be at its end while samples put back after a cut still wait, so both must hold.
    if (reader.ended() && reader.buffered() == 0) break;
    MONTARO_TRY(auto chunk, next_chunk(reader));
    if (chunk.empty()) break;
    if (auto s =
            transcribe_chunk(chunk, *model, detector.get(), model_options.timing, threads, run);
        !s) {
      return s;
    }
    // Advances for silent chunks as well; otherwise the times of everything after them would come
    // out too early.
    run.offset_ms += samples_to_ms(chunk.size());
    emit_event(progress_line(run.offset_ms));
  }
  emit_event(
      done_line(run.language ? std::optional<std::string_view>(*run.language) : std::nullopt));
  return {};
}

}  // namespace montaro::transcribe
