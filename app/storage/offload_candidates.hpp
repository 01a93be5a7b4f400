#pragma once
// The two decisions of an offload check that need no service: which catalog entries of a
// downloaded shared folder are copies worth asking about, and which of them the answers confirm.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shares/announcement.hpp"
#include "app/storage/offload_answer_doc.hpp"
#include "app/storage/pending_offload.hpp"

namespace montaro::storage {

// The catalog entries of one downloaded share (`doc_id`, placed at `dest`) that become
// candidates, in catalog order: not in `own` (this PC's own files), in `files` when given, a safe
// relative path with a SHA-256, and a regular file (not a link) at its place whose length is the
// catalog's size. Reads each entry's metadata.
std::vector<OffloadCandidate> catalog_candidates(const std::string& doc_id,
                                                 const std::filesystem::path& dest,
                                                 const std::vector<shares::CatalogItem>& catalog,
                                                 const std::set<std::string>& own,
                                                 const std::optional<std::set<AskedFile>>& files);

// An answer kept by the check, under the device its id names.
struct ReadAnswer {
  std::string device_name;
  std::vector<AskedFile> confirmed;
};

// For each candidate, whether it is confirmed: the answer of the device that the candidate's
// share document id names (`answers` by device id text) lists its (doc_id, path). A pair confirms
// only a file the ask named under one SHA-256: a path asked twice with different digests can't
// say which content the sharing PC holds, so it stays. Pairs from any other device confirm
// nothing, whatever ids they name and whoever the service says wrote the share.
std::vector<bool> confirmed_candidates(const std::vector<OffloadCandidate>& candidates,
                                       const std::map<std::string, ReadAnswer>& answers);

}  // namespace montaro::storage
