#pragma once
// What a sharing PC confirms of an offload ask: the asked files of its own shares whose content
// is still what its last publish recorded. The file is hashed again, because an edit can keep a
// file's size and modification time, and the asking PC then deletes what may be the only good
// copy; size and time alone never confirm.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/server/ids.hpp"
#include "app/storage/offload_answer_doc.hpp"
#include "app/storage/offload_ask_doc.hpp"
#include "engine/blobs/snapshot.hpp"

namespace montaro::storage {

// The items that name one of `own_shares` (this PC's share ids in the ask's workspace), by share
// id, each group in the ask's order. An item counts when its doc_id is "share:<me>:<share id>",
// the share id a signed decimal; items of other PCs' shares and malformed ids are left out.
std::map<std::int64_t, std::vector<AskItem>> own_share_items(
    std::span<const AskItem> items, server::DeviceId me, const std::set<std::int64_t>& own_shares);

// The SHA-256 of the file the published entry names, as the file is now, in hexadecimal; none
// when it is missing, no regular file or unreadable. It may answer none without reading when the
// file's length is not the published size.
using CurrentSha256 =
    std::function<std::optional<std::string>(const engine::blobs::FileEntry& published)>;

// The items of one share that are confirmed, in their order, as [doc_id, path] as asked. An item
// is confirmed when the share's last publish (`published`; none before the first) lists its path
// byte for byte (the first such entry counts), that entry's SHA-256 is not empty and equals the
// item's, and the file's current SHA-256 equals it too; digests compare without regard to the case
// of ASCII letters. `current` is asked once per path, and only for items that match so far.
std::vector<AskedFile> confirmed_files(std::span<const AskItem> items,
                                       const std::vector<engine::blobs::FileEntry>* published,
                                       const CurrentSha256& current);

}  // namespace montaro::storage
