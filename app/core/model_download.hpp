#pragma once
// Process-wide: asks a running speech-model download to stop. The download reads it while it
// runs and clears it before it starts.

#include <atomic>

namespace montaro::core {

std::atomic<bool>& model_download_cancel();

}  // namespace montaro::core
