/*
 * Hands out a reference to one shared flag, initially false.
 */
#include "app/core/model_download.hpp"

namespace montaro::core {

std::atomic<bool>& model_download_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace montaro::core
