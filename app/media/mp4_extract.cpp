/*
 * Copies the sound tracks of a clip into files of their own in three stages: plan, create, copy.
 * The index is found, read and turned into a `CopyPlan` first, so a refusal there leaves the
 * output paths untouched. The outputs then get their headers and final lengths, and only after
 * that do reader threads go through the plan's runs, writing each job's bytes at its own offset.
 * The threads share the plan and the output files, and the one thing they change in `Shared` is an
 * atomic byte count. Failures travel up as `base::Status` with an `Mp4Error` code.
 */
#include "app/media/mp4_extract.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "app/media/mp4_error.hpp"
#include "app/media/mp4_index.hpp"
#include "app/media/mp4_plan.hpp"
#include "platform/positional_file.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;
using platform::PositionalFile;

// A long run is read in pieces of this size, so a reader's buffer stays bounded even for one
// chunk of gigabytes.
constexpr std::uint64_t k_read_piece = k_run_length_stop + k_gap_read_through;

// The cause's full text becomes the new message, while its own code is replaced by the `Mp4Error`
// one.
base::Error with_code(base::Error error, Mp4Error code) {
  return base::Error(error.full_text(), make_error_code(code));
}

// Holds references to objects owned by `extract_aac_tracks`, which must outlive the readers;
// `run_readers` joins them before it returns. Only `copied` changes while they run.
struct Shared {
  const CopyPlan& plan;
  const std::vector<PositionalFile>& outputs;
  std::uint32_t phase_count;
  const PercentSink& on_percent;
  std::atomic<std::uint64_t> copied{0};
};

void publish(Shared& shared, std::uint64_t run_length) {
  // `fetch_add` gives the value before the addition, so the run's own length is added again to get
  // the sum including it.
  const std::uint64_t copied = shared.copied.fetch_add(run_length) + run_length;
  // A plan with a total of 0 would otherwise divide by zero.
  const std::uint64_t total = std::max<std::uint64_t>(shared.plan.total, 1);
  // copied × 100 would wrap only past 2^57 bytes; divide first there.
  const std::uint64_t p = copied <= (std::uint64_t{1} << 57) ? copied * 100 / total : copied / std::max<std::uint64_t>(total / 100, 1);
  // Capped at 99 so the halved result stays below 50: 99 / 2 = 49 for one phase, 99 / 4 = 24 for
  // two. Readers finish runs in no fixed order, so a lower percent may reach the sink after a
  // higher one.
  const auto percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(99, p));
  if (shared.on_percent) shared.on_percent(percent / (2 * shared.phase_count));
}

// Writes the part of each of the run's jobs that falls in the piece [at, at + piece.size()).
base::Status write_piece(Shared& shared, const ReadRun& run, std::size_t& job, std::uint64_t at,
                         std::span<const std::uint8_t> piece) {
  const std::uint64_t piece_end = at + piece.size();
  // `job` belongs to the caller and keeps its place between pieces, so a run's jobs are passed
  // once however many pieces it takes.
  for (; job < run.end_job; ++job) {
    const CopyJob& copy = shared.plan.jobs[job];
    // Relies on the run's jobs being in order of source offset: once one starts at or after the
    // piece's end, so do the rest.
    if (copy.source_offset >= piece_end) return {};
    // Example: a job of 300 bytes at source 1400, going to output offset 50, with pieces [1000,
    // 1500) and [1500, 2000). The first piece gives [1400, 1500), 100 bytes written at 50; the
    // second gives [1500, 1700), 200 bytes written at 50 + 100 = 150.
    const std::uint64_t from = std::max(copy.source_offset, at);
    const std::uint64_t to = std::min(copy.source_offset + copy.length, piece_end);
    // False for a job of length 0, which writes nothing.
    if (from < to) {
      auto written = shared.outputs[copy.output].write_at(copy.output_offset + (from - copy.source_offset),
                                                          piece.subspan(from - at, to - from));
      if (!written) return base::fail(with_code(std::move(written).error(), Mp4Error::output));
    }
    // A job that goes on past the piece is taken up again by the next one.
    if (copy.source_offset + copy.length > piece_end) return {};
  }
  return {};
}

// Handles runs [first_run, end_run) through a file handle and buffer of its own, so readers share
// neither. The buffer only grows, up to `k_read_piece`, and is reused from run to run.
base::Status read_slice(Shared& shared, const fs::path& source, std::size_t first_run, std::size_t end_run) {
  auto file = PositionalFile::open_read(source);
  if (!file) return base::fail(with_code(std::move(file).error(), Mp4Error::source));
  std::vector<std::uint8_t> buffer;
  for (std::size_t r = first_run; r < end_run; ++r) {
    const ReadRun& run = shared.plan.runs[r];
    std::size_t job = run.first_job;
    for (std::uint64_t at = run.start; at < run.end;) {
      const auto length = static_cast<std::size_t>(std::min(run.end - at, k_read_piece));
      if (buffer.size() < length) buffer.resize(length);
      const std::span piece(buffer.data(), length);
      if (auto read = file->read_at(at, piece); !read) {
        return base::fail(with_code(std::move(read).error(), Mp4Error::source));
      }
      if (auto written = write_piece(shared, run, job, at, piece); !written) return written;
      at += length;
    }
    // Reported once per run, after its last piece is written, and counting the run's whole span
    // with the gaps that were read through.
    publish(shared, run.end - run.start);
  }
  return {};
}

base::Result<CopyPlan> read_plan(const PositionalFile& source, std::uint64_t size, std::size_t expected) {
  // `find_index` hands read errors on unchanged, so the source code is attached here, where a
  // failed read can still be told from a refusal.
  const ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    auto read = source.read_at(offset, out);
    if (!read) return base::Status(base::fail(with_code(std::move(read).error(), Mp4Error::source)));
    return base::Status();
  };
  auto spot = find_index(size, read_at);
  if (!spot) return base::fail(std::move(spot).error());
  // `find_index` has already refused an index above `k_largest_index`, which bounds this
  // allocation.
  std::vector<std::uint8_t> index(static_cast<std::size_t>(spot->length));
  if (auto read = read_at(spot->offset, index); !read) return base::fail(std::move(read).error());
  auto tracks = read_sound_tracks(index, spot->header);
  if (!tracks) return base::fail(std::move(tracks).error());
  // Tested before the count, so a clip without sound gets its own text rather than "0 sound
  // tracks, 1 expected".
  if (tracks->empty()) return base::fail(mp4_refusal("no sound track"));
  if (tracks->size() != expected) {
    return base::fail(mp4_refusal(std::to_string(tracks->size()) + " sound tracks, " + std::to_string(expected) +
                                  " expected"));
  }
  return plan_copy(*tracks, index, size);
}

// Pairs `paths[i]` with `plan.files[i]`, relying on `read_plan` having matched the track count to
// the number of paths.
base::Result<std::vector<PositionalFile>> create_outputs(const CopyPlan& plan, const std::vector<fs::path>& paths) {
  std::vector<PositionalFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto file = PositionalFile::create(paths[i]);
    if (!file) {
      return base::fail(base::Error(paths[i].string() + ": " + file.error().full_text(), make_error_code(Mp4Error::output)));
    }
    const TrackFile& track = plan.files[i];
    if (auto written = file->write_at(0, track.header); !written) {
      return base::fail(with_code(std::move(written).error(), Mp4Error::output));
    }
    // The final length is set before the copying starts, so readers can fill the file at their
    // offsets in whatever order they get there.
    if (auto sized = file->set_length(track.length); !sized) {
      return base::fail(with_code(std::move(sized).error(), Mp4Error::output));
    }
    files.push_back(std::move(*file));
  }
  return files;
}

// One thread per slice of runs, all joined before this returns; the answer is the first failure
// in the order they were started.
base::Status run_readers(Shared& shared, const fs::path& source) {
  const std::size_t runs = shared.plan.runs.size();
  const std::size_t slice = runs_per_reader(runs);
  // Rounds up: 40 runs in slices of 3 give (40 + 2) / 3 = 14 readers, the last with a single run.
  // No runs give no readers, and the copy succeeds at once. `slice` must be at least 1.
  const std::size_t readers = (runs + slice - 1) / slice;
  // Sized before the threads start and never resized, so each reader can fill its own slot without
  // a lock.
  std::vector<std::optional<base::Status>> results(readers);
  std::vector<std::thread> threads;
  // With the room taken up front, growing the vector can't throw while earlier threads are still
  // joinable, which would end the process.
  threads.reserve(readers);
  std::optional<base::Status> start_failure;
  for (std::size_t i = 0; i < readers; ++i) {
    try {
      threads.emplace_back([&, i] {
        // An exception leaving a thread's function would call `std::terminate`.
        try {
          results[i] = read_slice(shared, source, i * slice, std::min(runs, (i + 1) * slice));
        } catch (...) {
          // Left empty: the reader stopped.
        }
      });
    } catch (const std::system_error&) {
      // No more readers are started, but those already running are still joined below, and a
      // failure of theirs is reported ahead of this one.
      start_failure = base::fail(base::Error("a reader stopped", make_error_code(Mp4Error::reader_stopped)));
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  // Goes by the threads started, not by `readers`: the slots after a failed start are empty
  // without a reader having stopped.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!results[i]) return base::fail(base::Error("a reader stopped", make_error_code(Mp4Error::reader_stopped)));
    if (!*results[i]) return std::move(*results[i]);
  }
  if (start_failure) return std::move(*start_failure);
  return {};
}

}  // namespace

base::Status extract_aac_tracks(const fs::path& source, const std::vector<fs::path>& outputs,
                                std::uint32_t phase_count, const PercentSink& on_percent) {
  // This handle serves the size and the index; the readers open the source again for themselves.
  auto file = PositionalFile::open_read(source);
  if (!file) return base::fail(with_code(std::move(file).error(), Mp4Error::source));
  auto size = file->size();
  if (!size) return base::fail(with_code(std::move(size).error(), Mp4Error::source));
  auto plan = read_plan(*file, *size, outputs.size());
  if (!plan) return base::fail(std::move(plan).error());
  auto files = create_outputs(*plan, outputs);
  if (!files) return base::fail(std::move(files).error());
  // A `phase_count` of 0 counts as 1, as `publish` divides by it.
  Shared shared{*plan, *files, std::max<std::uint32_t>(phase_count, 1), on_percent};
  if (auto read = run_readers(shared, source); !read) return read;
  // Flushed only after the readers are joined, so all their writes come before it.
  for (const PositionalFile& output : *files) {
    if (auto flushed = output.flush(); !flushed) return base::fail(with_code(std::move(flushed).error(), Mp4Error::output));
  }
  return {};
}

}  // namespace montaro::media
