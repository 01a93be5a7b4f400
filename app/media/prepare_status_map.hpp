#pragma once
// Where every clip's review preparation stands, for the whole process: one entry per clip key,
// behind one mutex held only for a single read or change, never across a wait, a file operation
// or an encoder run. Entries are added and replaced, and forgotten only all at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "app/media/prepare_status.hpp"

namespace montaro::media {

inline constexpr std::string_view k_status_waiting = "waiting";
inline constexpr std::string_view k_status_working = "working";
inline constexpr std::string_view k_status_done = "done";
inline constexpr std::string_view k_status_failed = "failed";
inline constexpr std::string_view k_status_needs_ffmpeg = "needsFfmpeg";
inline constexpr std::string_view k_step_waiting = "Waiting for another clip";

// A status with the given status, percent and step, nothing else.
inline PrepareStatus status_of(std::string_view status, std::uint32_t percent = 0,
                               std::string_view step = {}) {
  PrepareStatus made;
  made.status = std::string(status);
  made.percent = percent;
  made.step = std::string(step);
  return made;
}

// The entry a new job starts with, and what a second call meanwhile is answered.
inline PrepareStatus waiting_status() { return status_of(k_status_waiting, 0, k_step_waiting); }

class PrepareStatusMap {
 public:
  // Held by the one caller that starts a clip's job, from the lookup until its "waiting" entry
  // is stored; a second caller for the same clip meanwhile is answered "waiting" and starts
  // nothing. Dropped unstored, the mark goes and the next call may start the job.
  class Start {
   public:
    Start(PrepareStatusMap& map, std::string key) : map_(&map), key_(std::move(key)) {}
    ~Start();
    Start(Start&& other) noexcept;
    Start& operator=(Start&&) = delete;
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;
    // Stores the clip's whole entry and gives up the mark.
    void store(PrepareStatus status);

   private:
    PrepareStatusMap* map_;
    std::string key_;
  };

  // The key's entry as it stands, when the caller should join it: "waiting" or "working", or
  // "failed" without `again`; a clip another caller is starting answers as its waiting entry
  // will. Otherwise this caller starts the job and holds the mark.
  std::variant<PrepareStatus, Start> join_or_start(const std::string& key, bool again);

  // One short change of the key's entry, made first with the default value when it has none.
  template <class Change>
  void change(std::string_view key, Change&& change_entry) {
    const std::lock_guard lock(mutex_);
    change_entry(job_status_entry(key));
  }
  void set_step(std::string_view key, std::string_view step);
  void set_percent(std::string_view key, std::uint32_t percent);

  std::optional<PrepareStatus> lookup(std::string_view key) const;
  void replace(std::string_view key, PrepareStatus status);
  bool any_working() const;
  // Whether some clip is waiting for its job or being worked on.
  bool any_pending() const;
  // Forgets every entry unless one is "working", both under one hold of the lock; false (and
  // nothing forgotten) when one is.
  bool clear_unless_working();

 private:
  PrepareStatus& job_status_entry(std::string_view key);  // the lock is held

  mutable std::mutex mutex_;
  std::unordered_map<std::string, PrepareStatus> entries_;
  std::unordered_set<std::string> starting_;
};

// The process's one map, made on first use.
PrepareStatusMap& prepare_status_map();

}  // namespace montaro::media
