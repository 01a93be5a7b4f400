#pragma once
// The body of an offload answer, "offload-ok:<device id>:<nonce>": the asked files that the PC
// sharing their folder confirms it still holds unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::storage {

// One asked file, named as the ask named it; written as the array [doc_id, path].
struct AskedFile {
  std::string doc_id;
  std::string path;
  bool operator==(const AskedFile&) const = default;
  auto operator<=>(const AskedFile&) const = default;
};

}  // namespace montaro::storage

namespace montaro::json {

template <>
struct Codec<storage::AskedFile> {
  using Pair = std::pair<std::string, std::string>;
  static std::string expected() { return Codec<Pair>::expected(); }
  static ReadStatus read(const Value& v, storage::AskedFile& out, const Origin& o) {
    Pair pair;
    if (auto st = Codec<Pair>::read(v, pair, o); !st) return st;
    out = {std::move(pair.first), std::move(pair.second)};
    return {};
  }
  static void write(Writer& w, const storage::AskedFile& f) {
    w.begin_array();
    w.string(f.doc_id);
    w.string(f.path);
    w.end_array();
  }
};

}  // namespace montaro::json

namespace montaro::storage {

struct Answer {
  std::string nonce;    // the ask's, copied
  std::int64_t at = 0;  // whole seconds since 1970 when the answer was made
  std::string device_name;
  std::vector<AskedFile> confirmed;
  bool operator==(const Answer&) const = default;
};
constexpr auto json_record(const Answer*) {
  return json::record<Answer>("Answer", json::field("nonce", &Answer::nonce),
                              json::field("at", &Answer::at),
                              json::field("device_name", &Answer::device_name),
                              json::field("confirmed", &Answer::confirmed));
}

// Compact JSON, keys in the order nonce, at, device_name, confirmed.
std::string write_answer(const Answer& answer);

// The format only: one object (or [nonce, at, device_name, confirmed]) and then only white space;
// all four keys required, each pair exactly two texts, a key given twice refused, other keys
// ignored; at most k_max_ask_items pairs. Errors carry StorageDocError codes.
base::Result<Answer> answer_from_json(std::string_view body);

// An answer to the check of `nonce`, from another PC's document: the id is an answer's id with
// that nonce, the body reads, and the body's nonce is the same (an answer copied from another
// check confirms nothing of this one). Pairs whose path is not a safe relative path are left out.
base::Result<Answer> answer_to_check(std::string_view doc_id, std::string_view body,
                                     std::string_view nonce);

}  // namespace montaro::storage
