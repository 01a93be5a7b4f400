#pragma once
// The body of a holdings document: which shared folders of one place (scope) of a workspace a PC
// holds, how many of their files and bytes, and for an incomplete copy which files. Each PC
// writes its own; every PC reads the others', so the reader takes any bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::storage {

// How much of one shared folder a PC holds; written as the array [files, bytes].
struct FolderHolding {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const FolderHolding&) const = default;
};

// Share document id -> the relative paths held, as the folder's catalog gives them, in its order.
using HeldPaths = std::map<std::string, std::vector<std::string>>;

struct Holdings {
  std::string device_name;
  std::int64_t at = 0;  // whole seconds since 1970 when this content was first written
  std::map<std::string, FolderHolding> folders;  // share document id -> held; files > 0 only
  // The incomplete copies among `folders`. None and an empty map mean the same: the key is then
  // left out of the body.
  std::optional<HeldPaths> partial;
  bool operator==(const Holdings&) const = default;
};

}  // namespace montaro::storage

namespace montaro::json {

template <>
struct Codec<storage::FolderHolding> {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  static std::string expected() { return Codec<Pair>::expected(); }
  static ReadStatus read(const Value& v, storage::FolderHolding& out, const Origin& o) {
    Pair pair;
    if (auto st = Codec<Pair>::read(v, pair, o); !st) return st;
    out = {pair.first, pair.second};
    return {};
  }
  static void write(Writer& w, const storage::FolderHolding& h) {
    Codec<Pair>::write(w, Pair{h.files, h.bytes});
  }
};

}  // namespace montaro::json

namespace montaro::storage {

constexpr auto json_record(const Holdings*) {
  return json::record<Holdings>(
      "Holdings", json::field("device_name", &Holdings::device_name),
      json::field("at", &Holdings::at), json::field("folders", &Holdings::folders),
      json::field("partial", &Holdings::partial).defaulted().skip_if_none());
}

// Compact JSON, keys in the order device_name, at, folders, partial; both maps in ascending byte
// order of their keys; "partial" left out when it holds nothing.
std::string write_holdings(const Holdings& holdings);

// One object (or the array form [device_name, at, folders(, partial)]) and then only white space:
// device_name, at and folders required, partial optional, a key given twice refused, other keys
// ignored; counts non-negative and within 64 bits. Beyond the format, as the body comes from
// another PC: a share id listed twice in either map refuses the body; so do more than
// k_max_holdings_folders entries in either map or k_max_holdings_paths paths. A held path that is
// not a safe relative path ("..", empty parts, a drive, a root) is left out of its list. The
// result's `partial` is none when it holds nothing. Errors carry StorageDocError codes.
base::Result<Holdings> holdings_from_json(std::string_view body);

// The same content: device name, folders and partial copies equal; `at` is not compared.
bool same_holdings(const Holdings& a, const Holdings& b);

}  // namespace montaro::storage
