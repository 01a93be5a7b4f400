#pragma once
// The updater as this copy is built to use it: where it asks for the manifest, the key release
// signatures are checked with, the running version, and its request limits. The host and the key
// are build settings (MONTARO_UPDATE_URL_BUILT, MONTARO_UPDATE_PUBLIC_KEY_BUILT); a copy built
// without a host looks for no updates. MONTARO_UPDATE_URL replaces the manifest's address when
// it begins with "https://".

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::updater {

// "This copy of Montaro has no update host."
extern const std::string_view k_no_update_host;

struct UpdaterSettings {
  std::string endpoint;    // the manifest's https:// address
  std::string public_key;  // base64 of the minisign public-key file; empty when not built in
  std::string current_version;
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
  std::size_t max_reply_bytes = std::size_t{1} << 20;
  // Certificates to trust in place of the system's: only a test run's update host sets it.
  std::optional<std::string> ca_file;
};

// What the build put in, and what a test run of the program may use in place of it.
struct BuiltUpdater {
  std::string host_url;  // "https://host", no path; empty: no update host
  std::string public_key;
};
struct UpdateHostForTests {
  std::string ca_file;
  std::optional<std::string> public_key;
};

BuiltUpdater built_updater();

// The settings from the build's values, the environment's MONTARO_UPDATE_URL (none when unset)
// and a test run's host. Fails with the URL parser's text for a MONTARO_UPDATE_URL that counts
// but doesn't parse, and with `k_no_update_host` when there is no address at all.
base::Result<UpdaterSettings> updater_from(const BuiltUpdater& built,
                                           std::optional<std::string_view> env_url,
                                           const std::optional<UpdateHostForTests>& test_host);

// The same from this copy's build, its environment and the test host set below.
base::Result<UpdaterSettings> updater_for();

// Only a test run of the program (--test-update-host with --headless and a development
// profile) and the tests set one.
void set_update_host_for_tests(UpdateHostForTests host);
void reset_update_host_for_tests();

}  // namespace montaro::updater
