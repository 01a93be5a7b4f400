#pragma once
// Fetching chosen files of another PC's share: the catalog is read and checked against the
// collection and the announcement, only missing blob data is transferred into the fetch's own
// store, files are placed without ever replacing one or following a link that stands in the
// destination (such a file is skipped, with a sentence in `refusals`), and every placed file's
// SHA-256 is checked.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/events.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/net/peer.hpp"

namespace boost::asio {
class thread_pool;
}

namespace montaro::engine {

inline constexpr std::string_view root_tag_name = "montaro-root";
inline constexpr std::string_view staging_folder_name = ".montaro-partial";
inline constexpr std::string_view copy_file_name = "copying";

using TransferEventSink = std::function<void(const blobs::TransferEvent&)>;

struct FetchInputs {
  std::optional<std::vector<std::string>> chosen;              // absent: every file
  std::optional<std::map<std::string, std::string>> expected;  // path -> announced BLAKE3 text
  const std::atomic<bool>* cancel = nullptr;
  TransferEventSink on_event;
  const base::Clock* clock = &base::system_clock();
  // A blocking pool to spread copies of many small files over; none copies on the fetch's thread.
  boost::asio::thread_pool* pool = nullptr;
};

// With the transfer's store already open in `store_folder`. A stop reads as cancelled_error().
base::Result<blobs::FetchReport> fetch_share(
    blobs::BlobStore& store, const std::filesystem::path& store_folder, net::Endpoint& endpoint,
    const blobs::BlobTicket& ticket, const std::filesystem::path& destination, FetchInputs inputs);

// Opens the store in `store_folder` itself and turns mismatched or missing files into the
// SHA-256 error.
base::Result<blobs::FetchReport> fetch_with_store(const std::filesystem::path& store_folder,
                                                  net::Endpoint& endpoint,
                                                  const blobs::BlobTicket& ticket,
                                                  const std::filesystem::path& destination,
                                                  FetchInputs inputs);

// Each path's SHA-256 in the destination against the sender's manifest, in the given order. Files
// are read where they stand below the destination, never through a link: one reached only through
// a link counts as missing. A file in `written` was placed by this fetch, which hashed its bytes
// as it wrote them: it is not read again, only looked for.
base::Result<blobs::VerifyReport> hash_files_blocking(
    const std::vector<std::string>& paths, const std::map<std::string, std::string>& manifest,
    const std::filesystem::path& destination,
    const std::unordered_map<std::string, blobs::Sha256Digest>& written = {});

// "SHA-256 check failed: …" for a report with mismatched or missing files, else none.
std::optional<base::Error> verify_error(const blobs::VerifyReport& report);

}  // namespace montaro::engine
