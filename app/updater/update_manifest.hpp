#pragma once
// The update host's manifest ("/latest.json"): the version it offers, its notes and date, and the
// release archive's address and signature, per platform or once for all. Read strictly; what it
// offers is taken only when it is above the running version.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::updater {

// The manifest's key for this program's own platform.
inline constexpr std::string_view k_platform = "linux-x86_64";

// A release the manifest offers for this platform, newer than the running one.
struct FoundUpdate {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the release archive's signature as the manifest gives it
};

// Outside text made fit for a one-line error: control characters become spaces, and a long one
// is cut short.
std::string one_line(std::string_view text);

// The name of the file an address names: the last segment of its path, percent-decoded; none when
// the path is empty or ends in "/", or its escapes don't read.
std::optional<std::string> address_file_name(std::string_view url);

// None: the manifest offers nothing above `current`. Fails with one line when the text doesn't
// read, the version isn't a semantic version or no release is given for this platform.
base::Result<std::optional<FoundUpdate>> offered_update(std::string_view manifest,
                                                        std::string_view current);

}  // namespace montaro::updater
