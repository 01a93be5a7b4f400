#pragma once
// A running program's montaro.db read and written through a connection of the test's own, beside
// the program's (which may hold it at the same time: waits up to 5 s for its locks).

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace montaro::test {

// The database of a program that `RunningApp` started in `home` under the development profile.
std::filesystem::path dev_profile_database(const std::filesystem::path& home);

// Every row the query gives, each an array of its columns (integers, texts and nulls), read
// through a read-only connection. A failure is a test failure and gives the rows read so far.
nlohmann::json database_rows(const std::filesystem::path& database, const std::string& sql);
// Runs one statement that changes the database; a failure is a test failure.
void database_run(const std::filesystem::path& database, const std::string& sql);

}  // namespace montaro::test
