#pragma once
// The release an update offers, fetched whole into memory over HTTPS with the check's client
// settings and checked against the configured key before anything else sees it. Blocks for the
// whole exchange: run it on the blocking pool.

#include <cstddef>
#include <string>

#include "app/updater/update_manifest.hpp"
#include "app/updater/updater_settings.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"

namespace montaro::updater {

// A whole program, packed: far above any release, far below what would strain this PC's memory.
inline constexpr std::size_t k_max_release_bytes = std::size_t{512} << 20;

struct DownloadedRelease {
  base::Bytes archive;
  std::string version;  // as the signature names it, not as the manifest does
};

// Fails with one line: no reply, a status other than success, a cut or oversized body, a
// signature that doesn't read or doesn't vouch for the bytes with the configured key, a signed
// version that isn't above the running one, or a signed file name other than the one the
// update's address names.
base::Result<DownloadedRelease> download_release(const UpdaterSettings& settings,
                                                 const FoundUpdate& update);

// The same check on bytes already in hand; `signature_base64` as the manifest gives it,
// `file_name` the name the bytes were offered under.
base::Result<std::string> verified_version(const UpdaterSettings& settings,
                                           const base::Bytes& archive,
                                           std::string_view signature_base64,
                                           std::string_view file_name);

}  // namespace montaro::updater
