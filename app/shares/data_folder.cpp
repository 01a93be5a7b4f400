#include "app/shares/data_folder.hpp"

#include <algorithm>
#include <system_error>

namespace montaro::shares {

bool overlaps_data_folder(const std::filesystem::path& folder,
                          const std::filesystem::path& data_folder) {
  std::error_code error;
  const std::filesystem::path shared = std::filesystem::canonical(folder, error);
  if (error) return true;
  const std::filesystem::path own = std::filesystem::canonical(data_folder, error);
  if (error) return true;
  // One is a leading run of the other's components: the same folder, inside or around it.
  auto [a, b] = std::mismatch(shared.begin(), shared.end(), own.begin(), own.end());
  return a == shared.end() || b == own.end();
}

}  // namespace montaro::shares
