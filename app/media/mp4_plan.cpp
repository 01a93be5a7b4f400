/*
 * Turns the sound tracks of a clip into a plan for copying them, without reading or writing any
 * file. Each track's chunks are checked against the file's size, its header bytes are built, and
 * one job is added per chunk. When all tracks are in, the jobs are sorted by source offset, which
 * both the overlap check and the forming of runs depend on.
 */
#include "app/media/mp4_plan.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "app/media/mp4_error.hpp"

namespace montaro::media {
namespace {

base::Failure<base::Error> refuse_plan(std::string text) { return base::fail(mp4_refusal(std::move(text))); }

// The size counts the header too, so up to 4294967287 bytes of data fit the 8-byte form; one more
// needs the 16-byte form with its 64-bit size.
Bytes mdat_header(std::uint64_t data_length) {
  Bytes out;
  if (data_length + 8 <= std::numeric_limits<std::uint32_t>::max()) {
    append_be32(out, static_cast<std::uint32_t>(data_length + 8));
    out.insert(out.end(), {'m', 'd', 'a', 't'});
  } else {
    append_be32(out, 1);
    out.insert(out.end(), {'m', 'd', 'a', 't'});
    append_be64(out, data_length + 16);
  }
  return out;
}

// Whether any chunk overlaps one of another track. Going by start, a chunk overlaps an earlier one
// of another track exactly when the furthest end among the other tracks' earlier chunks lies past
// its start; keeping the furthest end and the furthest of a track other than that one's answers it.
bool tracks_overlap(const std::vector<CopyJob>& sorted) {
  struct Reach {
    std::uint64_t end = 0;
    // Matches no track, so the first job is compared with an end of 0 and passes.
    std::uint32_t output = std::numeric_limits<std::uint32_t>::max();
  };
  Reach best, other;
  for (const CopyJob& job : sorted) {
    // An empty chunk covers no bytes, so it can't overlap even when its offset lies inside another
    // chunk.
    if (job.length == 0) continue;
    const Reach& rival = job.output != best.output ? best : other;
    // Chunks that only touch are fine, and so are overlaps within one track, as the rival is
    // always from another.
    if (rival.end > job.source_offset) return true;
    const std::uint64_t end = job.source_offset + job.length;
    if (end > best.end) {
      if (job.output != best.output) other = best;
      best = {end, job.output};
    } else if (job.output != best.output && end > other.end) {
      other = {end, job.output};
    }
  }
  return false;
}

// Needs the jobs sorted by source offset; each lands in exactly one run.
std::vector<ReadRun> form_runs(const std::vector<CopyJob>& jobs) {
  std::vector<ReadRun> runs;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const CopyJob& job = jobs[i];
    const std::uint64_t job_end = job.source_offset + job.length;
    if (!runs.empty()) {
      ReadRun& run = runs.back();
      // A job at 3000 joins a run ending at 1000, but one at 9000 starts a new run. So does a job
      // that begins before the run's end. The length is tested before joining, so the last job can
      // carry a run past the stop.
      if (job.source_offset >= run.end && job.source_offset - run.end <= k_gap_read_through &&
          run.end - run.start < k_run_length_stop) {
        run.end = std::max(run.end, job_end);
        run.end_job = i + 1;
        continue;
      }
    }
    runs.push_back({job.source_offset, job_end, i, i + 1});
  }
  return runs;
}

}  // namespace

Bytes track_ftyp() {
  Bytes out;
  append_be32(out, 28);
  for (std::string_view part : {"ftyp", "M4A ", "\0\0\0\0", "M4A ", "mp42", "isom"}) {
    out.insert(out.end(), part.begin(), part.begin() + 4);
  }
  return out;
}

base::Result<CopyPlan> plan_copy(const std::vector<SoundTrack>& tracks, ByteView index, std::uint64_t file_size) {
  CopyPlan plan;
  std::uint64_t all_data = 0;
  std::uint64_t all_headers = 0;
  for (const SoundTrack& track : tracks) {
    std::uint64_t data = 0;
    for (const Chunk& chunk : track.chunks) {
      // Testing the offset first keeps the subtraction from wrapping.
      if (chunk.offset > file_size || chunk.length > file_size - chunk.offset) {
        return refuse_plan("a sound chunk lies outside the file");
      }
      // Each chunk is at most the file's size, so neither sum wraps before it is checked.
      data += chunk.length;
      all_data += chunk.length;
      // Chunks of one track may name the same bytes repeatedly, so lying inside the file doesn't
      // bound their sum.
      if (all_data > file_size) return refuse_plan("the sound tracks add up to more than the file");
    }
    // Both builds have the same length, every chunk offset being 64-bit.
    auto first = build_track_index(track, index, 0);
    if (!first) return base::fail(std::move(first).error());
    const Bytes ftyp = track_ftyp();
    const Bytes mdat = mdat_header(data);
    // The data starts right after the headers, so their length is the base for the second build.
    const std::uint64_t header_length = ftyp.size() + first->size() + mdat.size();
    auto moov = build_track_index(track, index, header_length);
    if (!moov) return base::fail(std::move(moov).error());
    all_headers += header_length;
    if (all_headers > file_size) return refuse_plan("the sound tracks add up to more than the file");

    TrackFile file;
    file.header = ftyp;
    file.header.insert(file.header.end(), moov->begin(), moov->end());
    file.header.insert(file.header.end(), mdat.begin(), mdat.end());
    file.length = header_length + data;
    // Follows chunk order, as the offsets in the moov do: with 700 header bytes, chunks of 30, 30
    // and 5 go to 700, 730 and 760.
    std::uint64_t at = header_length;
    const auto output = static_cast<std::uint32_t>(plan.files.size());
    for (const Chunk& chunk : track.chunks) {
      plan.jobs.push_back({chunk.offset, chunk.length, output, at});
      at += chunk.length;
    }
    plan.files.push_back(std::move(file));
  }
  plan.total = all_data;
  // The tie-breaks give jobs with equal source offsets a fixed order, which std::sort alone
  // doesn't promise.
  std::sort(plan.jobs.begin(), plan.jobs.end(), [](const CopyJob& a, const CopyJob& b) {
    if (a.source_offset != b.source_offset) return a.source_offset < b.source_offset;
    if (a.output != b.output) return a.output < b.output;
    return a.output_offset < b.output_offset;
  });
  if (tracks_overlap(plan.jobs)) return refuse_plan("sound chunks of two tracks overlap");
  plan.runs = form_runs(plan.jobs);
  return plan;
}

// Rounds up, so the slices never outnumber the readers: 16 runs give 1, 17 give 2. No runs still
// give 1.
std::size_t runs_per_reader(std::size_t runs) {
  return std::max<std::size_t>(1, (runs + k_most_readers - 1) / k_most_readers);
}

}  // namespace montaro::media
