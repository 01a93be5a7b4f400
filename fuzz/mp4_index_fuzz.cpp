// A clip's bytes as the sound-track extractor reads them: the top-level walk to the index, the
// sound tracks of the index, each track's own index built from them, and the copy plan. Whatever
// the bytes, nothing reads outside them, a track's own index reads back as the same chunks, and a
// plan that is accepted writes only what lies inside the file, at most the file's size of data,
// with no two tracks sharing a byte.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "app/media/mp4_index.hpp"
#include "app/media/mp4_plan.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::media;

void check_round_trip(const SoundTrack& track, ByteView index) {
  auto at0 = build_track_index(track, index, 0);
  auto at_base = build_track_index(track, index, 1000);
  FUZZ_CHECK(at0.ok() == at_base.ok());
  if (!at0) return;
  FUZZ_CHECK(at0->size() == at_base->size());
  auto again = read_sound_tracks(*at_base, 8);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->size() == 1);
  const auto& chunks = (*again)[0].chunks;
  FUZZ_CHECK(chunks.size() == track.chunks.size());
  std::uint64_t at = 1000;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    FUZZ_CHECK(chunks[i].offset == at);
    FUZZ_CHECK(chunks[i].length == track.chunks[i].length);
    at += chunks[i].length;
  }
}

void check_plan(const CopyPlan& plan, std::uint64_t file_size) {
  std::uint64_t headers = 0, data = 0;
  for (const TrackFile& file : plan.files) {
    FUZZ_CHECK(file.length >= file.header.size());
    headers += file.header.size();
    data += file.length - file.header.size();
  }
  FUZZ_CHECK(headers <= file_size && data <= file_size && data == plan.total);
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    const CopyJob& job = plan.jobs[i];
    FUZZ_CHECK(job.source_offset <= file_size && job.length <= file_size - job.source_offset);
    FUZZ_CHECK(job.output < plan.files.size());
    FUZZ_CHECK(job.output_offset >= plan.files[job.output].header.size());
    FUZZ_CHECK(job.output_offset + job.length <= plan.files[job.output].length);
    if (i > 0) FUZZ_CHECK(plan.jobs[i - 1].source_offset <= job.source_offset);
    // Small inputs only: every pair.
    if (plan.jobs.size() > 300 || job.length == 0) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const CopyJob& other = plan.jobs[j];
      if (other.output == job.output || other.length == 0) continue;
      FUZZ_CHECK(other.source_offset + other.length <= job.source_offset);
    }
  }
  std::size_t next = 0;
  for (const ReadRun& run : plan.runs) {
    FUZZ_CHECK(run.first_job == next && run.end_job > run.first_job && run.start <= run.end && run.end <= file_size);
    for (std::size_t j = run.first_job; j < run.end_job; ++j) {
      FUZZ_CHECK(plan.jobs[j].source_offset >= run.start);
      FUZZ_CHECK(plan.jobs[j].source_offset + plan.jobs[j].length <= run.end);
    }
    next = run.end_job;
  }
  FUZZ_CHECK(next == plan.jobs.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> montaro::base::Status {
    FUZZ_CHECK(offset <= file.size() && out.size() <= file.size() - offset);
    std::memcpy(out.data(), file.data() + offset, out.size());
    return {};
  };
  auto spot = find_index(size, read_at);
  if (!spot) return 0;
  FUZZ_CHECK(spot->length >= spot->header && spot->offset + spot->length <= size);
  const ByteView index = file.subspan(spot->offset, spot->length);
  auto tracks = read_sound_tracks(index, spot->header);
  if (!tracks) return 0;
  for (const SoundTrack& track : *tracks) check_round_trip(track, index);
  auto plan = plan_copy(*tracks, index, size);
  if (plan) check_plan(*plan, size);
  return 0;
}
