#pragma once
// The update host a test run of the program uses, read from a small JSON file named on its
// command line (only with --headless and a development profile): {"caFile", "publicKey"}, the
// CA certificate that signed the host's certificate and, when given, the key its test releases
// are signed with. A normal run never trusts another CA or key.

#include <filesystem>
#include <string_view>

#include "app/updater/updater_settings.hpp"
#include "base/error.hpp"

namespace montaro::updater {

base::Result<UpdateHostForTests> update_host_from_json(std::string_view text);
base::Result<UpdateHostForTests> read_update_host_file(const std::filesystem::path& file);

}  // namespace montaro::updater
