#pragma once
// The confirmed copies of the latest finished offload check, kept until offload_now takes them.
// Only the latest check can be used, once, and only for a while: the confirmations describe the
// files as they were when the other PCs looked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"

namespace montaro::storage {

// One downloaded copy offered in a check.
struct OffloadCandidate {
  std::string doc_id;  // the share document that announced the file
  std::string path;    // the file's relative path as the announcement's catalog gives it
  std::string sha256;  // as the catalog gives it
  std::uint64_t size = 0;
  std::filesystem::path local;  // the copy on this PC
  bool operator==(const OffloadCandidate&) const = default;
};

struct PendingOffload {
  std::string nonce;
  std::vector<OffloadCandidate> confirmed;  // in candidate order
  std::optional<std::string> project;
  std::chrono::steady_clock::time_point finished_at;
  std::int64_t workspace = 0;
};

// How long after its check a pending offload may still be carried out.
inline constexpr std::chrono::seconds k_pending_offload_life{600};

class PendingOffloadSlot {
 public:
  // Drops whatever was kept.
  void replace(PendingOffload pending);
  // Takes the value out, leaving the slot empty whatever it held; answers it only when it is the
  // check of `nonce` and less than k_pending_offload_life has passed since it finished at `now`.
  std::optional<PendingOffload> take(const std::string& nonce,
                                     std::chrono::steady_clock::time_point now);

 private:
  base::Guarded<std::optional<PendingOffload>> value_{"pending offload"};
};

// The process's slot.
PendingOffloadSlot& pending_offload();

}  // namespace montaro::storage
