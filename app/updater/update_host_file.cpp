/*
 * Turns the JSON text of a test host file into an UpdateHostForTests. Reading from disk caps the
 * size first and then hands the text to the parser, so both entry points apply the same checks.
 */
#include "app/updater/update_host_file.hpp"

#include <optional>
#include <string>

#include "base/small_file.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::updater {
namespace {

// A plain string must be present in the JSON, while the optional may be left out.
struct HostFile {
  std::string ca_file;
  std::optional<std::string> public_key;
};
constexpr auto json_record(const HostFile*) {
  return json::record<HostFile>("UpdateHostFile", json::field("caFile", &HostFile::ca_file),
                                json::field("publicKey", &HostFile::public_key))
      .objects_only()
      .unique_keys();
}

}  // namespace

base::Result<UpdateHostForTests> update_host_from_json(std::string_view text) {
  auto read = json::read_text<HostFile>(text);
  if (!read) return base::fail("the update host file doesn't read: " + read.error().text());
  // An empty string still decodes as a present caFile, so it needs a refusal of its own.
  if (read->ca_file.empty()) return base::fail("the update host file names no CA file");
  return UpdateHostForTests{std::move(read->ca_file), std::move(read->public_key)};
}

base::Result<UpdateHostForTests> read_update_host_file(const std::filesystem::path& file) {
  constexpr std::size_t k_most = 64 * 1024;  // a few lines; anything bigger is not such a file
  MONTARO_TRY(auto text, base::read_small_file(file, k_most));
  return update_host_from_json(text);
}

}  // namespace montaro::updater
