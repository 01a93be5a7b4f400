#pragma once
// A release archive: a gzip-compressed tar of the whole program, holding at its root the list of
// every other file's SHA-256, `SHA256SUMS`, in sha256sum's format ("<64 lower-case hex digits>",
// two spaces or " *", the path as it stands in the archive). Paths are relative, "/"-separated,
// may begin with "./", and hold no "." or ".." and no empty part. Only files and folders: the
// release ships no links (a link's target would have to be followed through every later entry to
// know it stays inside), no devices and no fifos.
//
// Blocking; the archive is read from memory.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::platform::updater {

inline constexpr std::string_view k_digest_list = "SHA256SUMS";

struct ReleaseLimits {
  std::size_t max_entries = 20'000;
  // Unpacked bytes of all files together; reading stops at this, not after.
  std::uint64_t max_bytes = std::uint64_t{2} << 30;
};

enum class EntryKind { folder, file };

struct ReleaseEntry {
  std::string path;  // without a leading "./" or a trailing "/"
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;                 // files only
  bool executable = false;                // files only: any execute bit was set
  std::array<std::uint8_t, 32> sha256{};  // files only
  bool operator==(const ReleaseEntry&) const = default;
};

// Every entry of the archive in its order, the digest list among them, when the archive is whole,
// within `limits` (too_large), holds nothing hostile (hostile_entry) and every file matches the
// digest list, which names no other file (digest_mismatch); bad_archive when it doesn't read.
// Pure: nothing is written.
base::Result<std::vector<ReleaseEntry>> read_release_entries(std::span<const std::uint8_t> archive,
                                                             const ReleaseLimits& limits = {});

// The same checks while writing the archive into the new folder `into` (its parent must exist;
// `into` must not). Files get 0755 or 0644, folders 0755. Every file and folder, `into` and its
// parent are synced before success; on any failure `into` is removed again, unless it stood there
// before (file_system, nothing touched).
base::Status unpack_release(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& into, const ReleaseLimits& limits = {});

}  // namespace montaro::platform::updater
