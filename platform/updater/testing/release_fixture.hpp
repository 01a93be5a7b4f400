#pragma once
// Release archives made by the tests: gzip-compressed tars of entries given here, honest ones with
// their digest list and hostile ones with whatever entries a test asks for.

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace montaro::platform::updater::testing {

struct FixtureEntry {
  enum class Kind { file, folder, symlink, hardlink, fifo, device };
  std::string path{};
  Kind kind = Kind::file;
  std::string data{};  // a file's content, or a link's target
  unsigned mode = 0644;
};

// A gzip-compressed tar (pax) of the entries, in their order, names as given; a plain tar when
// not `compressed`.
base::Bytes make_tar_gz(const std::vector<FixtureEntry>& entries, bool compressed = true);

// The digest list in sha256sum's format of the files among `entries`.
std::string digest_list_of(const std::vector<FixtureEntry>& entries);

// The entries followed by their digest list, SHA256SUMS at the root.
base::Bytes make_release(std::vector<FixtureEntry> entries);

// A small program: a folder, an executable, a library and a data file beneath folders.
std::vector<FixtureEntry> sample_program();

}  // namespace montaro::platform::updater::testing
