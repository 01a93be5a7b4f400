/*
 * Decides whether a manifest offers this platform something newer than the running version. The
 * text is decoded into a private record, both versions are parsed and compared, and only then is a
 * release looked up and moved into the result. Outside text quoted in errors goes through a helper
 * that keeps it short and on one line. A separate helper takes a file name out of an address.
 */
#include "app/updater/update_manifest.hpp"

#include <algorithm>
#include <map>

#include "base/percent.hpp"
#include "json/records.hpp"
#include "platform/updater/release_version.hpp"

namespace montaro::updater {
namespace {

struct Release {
  std::string url;
  std::string signature;
};
constexpr auto json_record(const Release*) {
  return json::record<Release>("Release", json::field("url", &Release::url),
                               json::field("signature", &Release::signature))
      .objects_only()
      .unique_keys();
}

// Only version and pub_date must be present. Whether the optional release fields suffice is
// decided later, in release_for_this_platform.
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;
  std::optional<std::map<std::string, Release>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
constexpr auto json_record(const Manifest*) {
  using M = Manifest;
  return json::record<M>("UpdateManifest", json::field("version", &M::version),
                         json::field("notes", &M::notes), json::field("pub_date", &M::pub_date),
                         json::field("platforms", &M::platforms), json::field("url", &M::url),
                         json::field("signature", &M::signature))
      .objects_only()
      .unique_keys();
}

// A few platforms' entries hold a few hundred values; far more is no manifest.
constexpr json::ParseLimits k_limits{10'000};

// A platforms map, once present, decides alone: if it lacks this platform's key the lookup fails,
// even when a top-level url and signature are given. Those two serve only without a map, and only
// together.
base::Result<Release> release_for_this_platform(const Manifest& manifest) {
  if (manifest.platforms) {
    const auto found = manifest.platforms->find(std::string(k_platform));
    if (found != manifest.platforms->end()) return found->second;
  } else if (manifest.url && manifest.signature) {
    return Release{*manifest.url, *manifest.signature};
  }
  return base::fail("The update manifest has no release for " + std::string(k_platform) + ".");
}

}  // namespace

std::string one_line(std::string_view text) {
  constexpr std::size_t k_most = 200;
  // Counts bytes, not characters. With 199 letters, a two-byte character and four more letters,
  // kept starts at 200, where text[200] is the character's second byte; it drops to 199, and the
  // whole character is left out.
  std::size_t kept = std::min(text.size(), k_most);
  // Never half a UTF-8 sequence.
  while (kept < text.size() && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80)
    --kept;
  std::string line;
  for (char c : text.substr(0, kept)) {
    // The cast matters where char is signed: bytes of 0x80 and above would compare as negative,
    // fall below 0x20 and be blanked.
    line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
  }
  if (kept < text.size()) line += "...";
  return line;
}

std::optional<std::string> address_file_name(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  // The query and fragment go first, since a slash inside them, as in "?token=a/b", would
  // otherwise be taken for the last one of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t path = rest.find('/');
  if (path == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(rest.rfind('/') + 1);
  if (name.empty()) return std::nullopt;
  return base::percent_decode(name);
}

base::Result<std::optional<FoundUpdate>> offered_update(std::string_view text,
                                                        std::string_view current) {
  auto read = json::read_text<Manifest>(text, k_limits);
  if (!read)
    return base::fail("The update manifest doesn't read: " + one_line(read.error().text()));
  Manifest& manifest = *read;
  const auto offered = platform::updater::parse_release_version(manifest.version);
  if (!offered) {
    return base::fail("The update manifest's version \"" + one_line(manifest.version) +
                      "\" is not a semantic version.");
  }
  const auto running = platform::updater::parse_release_version(current);
  if (!running) {
    return base::fail("This copy's version \"" + std::string(current) +
                      "\" is not a semantic version.");
  }
  // Returning before the release lookup means a manifest without this platform is an error only
  // when its version is newer.
  if (*offered <= *running) return std::optional<FoundUpdate>();
  auto release = release_for_this_platform(manifest);
  if (!release) return base::fail(std::move(release).error());
  return std::optional<FoundUpdate>(FoundUpdate{
      std::move(manifest.version), std::string(current), std::move(manifest.notes),
      std::move(manifest.pub_date), std::move(release->url), std::move(release->signature)});
}

}  // namespace montaro::updater
