#pragma once
// The start-up steps that only touch the data folder and the environment.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace montaro::startup {

inline constexpr const char* k_app_identifier = "app.montaro.desktop";

// A development profile counts only when it is non-empty ASCII letters and digits.
std::optional<std::string> development_profile(const char* value);

// The data folder: the application data folder joined with the identifier, and with a profile
// its "profiles" sub-folder and the profile.
std::filesystem::path data_folder_path(const std::filesystem::path& app_data,
                                       const std::optional<std::string>& profile);

// Deletes the former encoder folder when it still holds the encoder; failures are dropped.
void remove_old_encoder_folder(const std::filesystem::path& data_folder);

// Deletes review copies whose ready.json (else the folder itself) was last modified more than
// 30 days before `now`; failures are dropped.
void remove_old_review_copies(const std::filesystem::path& data_folder,
                              std::filesystem::file_time_type now);

// Renames network.log to network.old.log when it is larger than 4 MiB; failures are dropped.
void roll_network_log(const std::filesystem::path& data_folder);

// A test run's CA file (--test-ca): a small file that holds a PEM certificate, else the reason
// it can't serve ("can't read …", "… holds no certificate").
base::Status check_test_ca(const std::filesystem::path& file);

// True when any argument (the program path included) is exactly "--autostart".
bool started_by_autostart(const std::vector<std::string>& args);

}  // namespace montaro::startup
