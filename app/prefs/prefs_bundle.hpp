#pragma once
// The preferences bundle: the six files of one PC as one JSON document, kept in the account as
// the per-user document "resolve-prefs". Written compact in the records' key order; read
// strictly, since any PC of the account, or anyone who reached the service, may have written it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::prefs {

// The per-user document that holds the bundle.
inline constexpr std::string_view k_prefs_doc = "resolve-prefs";

// The most a bundle's text may be: 748 bytes less than 3 MiB, keys and base64 included.
inline constexpr std::size_t k_max_bundle_bytes = 3'144'980;

// One file of the bundle as stored: the contents in padded standard base64.
struct BundleFile {
  std::string name;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string data_b64;
  bool operator==(const BundleFile&) const = default;
};
constexpr auto json_record(const BundleFile*) {
  using F = BundleFile;
  return json::record<F>("PrefsFile", json::field("name", &F::name),
                         json::field("sha256", &F::sha256), json::field("data_b64", &F::data_b64))
      .objects_only()
      .unique_keys();
}

struct PrefsBundle {
  std::string resolve_version;   // possibly empty
  std::int64_t exported_at = 0;  // Unix seconds
  std::string device_name;
  std::vector<BundleFile> files;  // in the order of the files' table
  bool stand_in = false;          // exported from the demo's stand-in folder
  bool operator==(const PrefsBundle&) const = default;
};
constexpr auto json_record(const PrefsBundle*) {
  using B = PrefsBundle;
  return json::record<B>("PrefsBundle", json::field("resolve_version", &B::resolve_version),
                         json::field("exported_at", &B::exported_at),
                         json::field("device_name", &B::device_name),
                         json::field("files", &B::files),
                         json::field("stand_in", &B::stand_in).defaulted())
      .objects_only()
      .unique_keys();
}

// Compact JSON, every key written.
std::string write_prefs_bundle(const PrefsBundle& bundle);

// One bundle and nothing but white space after it, at most k_max_bundle_bytes long. The
// message is the reader's own and never reaches the user: callers say what failed in their words.
base::Result<PrefsBundle> parse_prefs_bundle(std::string_view text);

}  // namespace montaro::prefs
