// A clip's "ready.json" as the cache reader takes it: a record read is written and read back as
// the same record, its answer nests that same text, and with none of its files on disk it is
// usable only when it names no file at all. The first byte says whether a review copy is asked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/media/prepare_status.hpp"
#include "app/media/ready_record.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::media;
  if (size == 0) return 0;
  const bool copy = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto ready = read_ready(text);
  if (!ready) return 0;

  std::string written;
  const auto status = write_ready(*ready, written);
  if (!status) {
    FUZZ_CHECK(!ready_paths_valid(*ready));
    FUZZ_CHECK(status.error().full_text() == k_invalid_path_text);
    FUZZ_CHECK(written.empty());
    return 0;
  }
  const auto back = read_ready(written);
  FUZZ_CHECK(back && *back == *ready);

  const PrepareStatus answer{"done", 100, "", std::nullopt, *ready, std::nullopt};
  const auto reply = write_prepare_status(answer);
  FUZZ_CHECK(reply && reply->find(R"("ready":)" + written + R"(,"needs":null})") != std::string::npos);

  const bool names_nothing = !ready->video && ready->tracks.empty() && ready->thumbs.empty() &&
                             ready->peaks.empty() && ready->levels.empty();
  const bool usable = ready_acceptable(*ready, "/nonexistent-montaro-fuzz/review/p0",
                                       "/nonexistent-montaro-fuzz/clip.mov", copy);
  FUZZ_CHECK(usable == (names_nothing && !(copy && ready->picture == Picture::direct)));
  return 0;
}
