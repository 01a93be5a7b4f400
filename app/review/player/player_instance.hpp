#pragma once
// The pieces of the open player shared by its opening, its actions and its state thread.

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/review/player/clip_picture.hpp"
#include "app/review/player/mpv_api.hpp"
#include "app/review/player/mpv_forms.hpp"

namespace montaro::core {
class App;
}

namespace montaro::review::player {

// One instance of the library; the last holder to let go ends it.
class MpvInstance {
 public:
  MpvInstance(MpvApi api, mpv_handle* handle) : api_(api), handle_(handle) {}
  ~MpvInstance() {
    api_.terminate_destroy(handle_);
    down_.set_value();
  }
  MpvInstance(const MpvInstance&) = delete;
  MpvInstance& operator=(const MpvInstance&) = delete;
  const MpvApi& api() const { return api_; }
  mpv_handle* handle() const { return handle_; }
  // Ready once the library has let go of everything it held, the picture's window among them.
  std::shared_future<void> down() const { return down_future_; }

 private:
  MpvApi api_;
  mpv_handle* handle_;
  std::promise<void> down_;
  std::shared_future<void> down_future_ = down_.get_future().share();
};
using MpvHandle = std::shared_ptr<MpvInstance>;

// Where the state thread sends its events. Closing the player lets go of the application here, so
// that the thread, which may outlive the close, never reaches it afterwards.
struct StateSink {
  std::mutex mutex;
  core::App* app = nullptr;
};

struct OpenPlayer {
  std::filesystem::path file;
  MpvHandle mpv;
  std::optional<std::uint64_t> surface;  // none: the player draws no picture
  const MpvForms* forms = nullptr;
  std::vector<double> volumes;  // the mix as last set, one per track
  ClipPicture picture = ClipPicture::unknown;
  std::shared_ptr<StateSink> sink;
};

struct CurrentPlayer {
  std::mutex mutex;
  std::optional<OpenPlayer> player;
};
CurrentPlayer& current_player();

// Detached; holds its own reference to the instance and ends with the library's shutdown.
void start_state_thread(MpvHandle mpv, std::shared_ptr<StateSink> sink);

}  // namespace montaro::review::player
