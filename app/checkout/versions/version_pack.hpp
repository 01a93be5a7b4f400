#pragma once
// The version pack: one checked-in state of a Resolve project as a zip archive of two entries,
// "montaro.json" (the Manifest) and "Project.db" (the project's database, byte for byte). Packs
// are written and read as files, the database streamed, so neither side holds a pack in memory.
// Packs come from other PCs: the reader takes nothing in them on trust. Blocking; call from the
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::checkout {

inline constexpr std::uint32_t k_pack_format = 1;

// What a pack says about the version it holds.
struct Manifest {
  std::uint32_t format = k_pack_format;        // the pack's layout; this program reads 1 only
  std::string name;                            // the project's display name on the saving PC
  std::int64_t project_version = 0;            // Resolve's ProjectVersion of the packed database
  std::optional<std::string> resolve_version;  // "a.b.c.d"; none when the saving PC couldn't tell
  std::string saved_by;       // the e-mail address of who checked it in; may be empty
  std::string device;         // the saving PC's name
  std::int64_t saved_ms = 0;  // when packing began, ms since the Unix epoch (0 before)
  bool operator==(const Manifest&) const = default;
};
constexpr auto json_record(const Manifest*) {
  return json::record<Manifest>("Manifest", json::field("format", &Manifest::format),
                                json::field("name", &Manifest::name),
                                json::field("projectVersion", &Manifest::project_version),
                                json::field("resolveVersion", &Manifest::resolve_version),
                                json::field("savedBy", &Manifest::saved_by),
                                json::field("device", &Manifest::device),
                                json::field("savedMs", &Manifest::saved_ms))
      .objects_only()
      .unique_keys();
}

// The Manifest as a pack holds it: two-space indentation, one key per line, keys in declaration
// order, text outside ASCII as UTF-8, no newline at the end.
std::string manifest_text(const Manifest& manifest);

// What a reader accepts; tests use small limits in place of files of gigabytes. Every entry is
// also held to the size the pack declares for it, and that size to `inflate_ratio` times the
// entry's packed size once it is over `ratio_floor`: a real project database shrinks a few times
// in a pack, rarely tenfold, while a run of zeros shrinks a thousandfold. Deflate can't do better
// than about 1032:1, so 200:1 refuses only files that are almost nothing but one repeated byte,
// and bounds what a pack can make a reader write to 200 times the pack's own size.
struct PackLimits {
  std::uint64_t manifest_bytes = 1 << 20;     // read of "montaro.json"; the rest is cut off
  std::uint64_t database_bytes = 1ULL << 32;  // "Project.db", declared and as it unpacks
  std::uint64_t inflate_ratio = 200;
  std::uint64_t ratio_floor = 1 << 20;  // an entry this small may shrink as far as it likes
  // The pack's own size, set by the reader: an entry takes no more of the pack than that, whatever
  // its header says.
  std::uint64_t pack_bytes = UINT64_MAX;
};

// The largest database a pack takes, a little under 4 GiB: Deflate may add 5 bytes to each 16 KiB
// it can't shrink, and past this size the entry might not fit a zip's 32-bit fields. Packs never
// have Zip64 records.
inline constexpr std::uint64_t k_pack_database_limit = 4'293'656'963;

// Writes the pack of `manifest` and the database file at `project_db` to `pack_file`, through a
// temporary name beside it, so that a failure leaves nothing at either name. A database over
// k_pack_database_limit is refused. The pack is not flushed to the disk: it is a work file.
base::Status write_version_pack(const Manifest& manifest, const std::filesystem::path& project_db,
                                const std::filesystem::path& pack_file);

// Reads the pack at `pack_file`, unpacking its database to "Project.db" in `destination` (made
// with its missing parents). On failure, what this call made is removed again: the destination
// when it made it, else its own partial file; an existing "Project.db" is replaced only on
// success. The error's outermost text says why, in the words other PCs' packs are judged by.
// Nothing is flushed to the disk: whoever puts the database in place does that.
base::Result<Manifest> read_version_pack(const std::filesystem::path& pack_file,
                                         const std::filesystem::path& destination,
                                         const PackLimits& limits = {});

}  // namespace montaro::checkout
