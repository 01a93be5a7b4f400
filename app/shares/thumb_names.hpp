#pragma once
// The texts that become names in the thumbnail folders, checked before any name is made from
// them: a hash another PC announced, the `thumb` URL's path, a share document's id.

#include <optional>
#include <string>
#include <string_view>

namespace montaro::shares {

// Exactly 64 lower-case hexadecimal digits: the only hashes a thumbnail name is made of.
bool is_thumb_hash(std::string_view text);

// The hash a `thumb` URL's path names: every leading "/" stripped, then exactly 64 hexadecimal
// digits of either case, lower-cased (the cache holds lower-case names); none otherwise.
std::optional<std::string> thumb_hash_of_path(std::string_view path);

// The name of the working folder in "pulls" for fetching one announcement's thumbnails: "thumbs-"
// and the document id with ":" turned into "_" when that leaves only letters, digits, "_" and
// "-" (at most 100 of them); otherwise "thumbs." and the id's bytes in hexadecimal (the first
// 100 bytes, then a hash of the whole), so no id can reach outside "pulls" or name another's.
std::string thumbs_work_name(std::string_view doc_id);

}  // namespace montaro::shares
