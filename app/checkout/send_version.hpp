#pragma once
// Sending a project file exported from Resolve as the project's next version: its media paths
// written in the form every PC maps to its own folders, placed in this user's versions folder,
// and, when asked, the project handed back with it. The user's file is never changed.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
}

namespace montaro::checkout {

struct SentVersion {
  std::string name;  // the placed file's name
  std::string file;  // its full path on this PC
  std::uint64_t number = 0;
  std::uint64_t remapped = 0;        // media paths the rewrite changed, texts and records
  std::vector<std::string> outside;  // media of the sent copy in no shared folder, as written
  bool handed_back = false;          // the lock now says this version is on its way
};
constexpr auto json_record(const SentVersion*) {
  using R = SentVersion;
  return json::record<R>("SentVersion", json::field("name", &R::name),
                         json::field("file", &R::file), json::field("number", &R::number),
                         json::field("remapped", &R::remapped), json::field("outside", &R::outside),
                         json::field("handedBack", &R::handed_back));
}

// The largest project file Montaro reads whole; exports are far smaller.
inline constexpr std::uint64_t k_max_project_file_bytes = std::uint64_t{1} << 30;

// Whether the path's last part has the extension "drp" (ASCII case ignored): trailing "/" are
// ignored, "..", no last part and a name whose only dot starts it have no extension.
bool has_drp_extension(std::string_view file);

// Every failure is the sentence the page shows. Takes no library lock; the file and database
// work runs on the blocking pool.
boost::asio::awaitable<base::Result<SentVersion>> send_version(core::App& app,
                                                               std::int64_t workspace,
                                                               std::string project,
                                                               std::string file, bool hand_back);

}  // namespace montaro::checkout
