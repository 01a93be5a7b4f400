#pragma once
// Answering other PCs' offload asks: for every ask in a workspace where this PC shares folders,
// the asked files of its own shares whose content is still what its last publish recorded are
// confirmed in one answer document per ask. The content is checked by SHA-256 through the file
// hash cache, so an edit that kept size and modification time is never confirmed.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/storage/offload_answer_doc.hpp"
#include "app/storage/offload_ask_doc.hpp"
#include "engine/blobs/snapshot.hpp"

namespace montaro::core {
class App;
}

namespace montaro::storage {

// Blocking: the items of one share that are confirmed, the files read below `folder` (the
// share's folder; a link there is the user's own choice) with no link followed below it.
std::vector<AskedFile> confirm_share_items(std::span<const AskItem> items,
                                           const std::string& folder,
                                           const std::vector<engine::blobs::FileEntry>* published);

// Answers every pending ask of the workspaces of this PC's shares; always ends normally and
// reports nothing. Without a service device id it does nothing. Asks already answered by this PC,
// unreadable, too old or too far ahead, and asks naming none of this PC's shares get no answer.
boost::asio::awaitable<void> answer_offload_asks(core::App& app);

}  // namespace montaro::storage
