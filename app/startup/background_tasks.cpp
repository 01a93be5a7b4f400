/*
 * Joins a fixed table of task names with the start functions the caller supplies. Table order
 * alone sets the order of the result, whatever the caller fills in.
 */
#include "app/startup/background_tasks.hpp"

namespace montaro::startup {

namespace {

struct TaskRow {
  const char* name;
  TaskStart TaskStarts::*start;  // null while the task isn't built
};

constexpr TaskRow k_tasks[] = {
    {"pull_worker", &TaskStarts::pull_worker},
    {"follow_changes", &TaskStarts::follow_changes},
    {"keys_task", &TaskStarts::keys_task},
    {"transcript_docs_task", &TaskStarts::transcript_docs_task},
    {"checkout_service", &TaskStarts::checkout_service},
    {"obs_event_loop", &TaskStarts::obs_event_loop},
    {"run_dock_server", &TaskStarts::run_dock_server},
    {"twitch_service", &TaskStarts::twitch_service},
    {"flag_notes_task", &TaskStarts::flag_notes_task},
};

}  // namespace

BackgroundTasks background_tasks(const TaskStarts& starts) {
  BackgroundTasks tasks;
  for (const TaskRow& row : k_tasks) {
    // A null member pointer is tested first, because reading through one is undefined behaviour.
    TaskStart start = row.start ? starts.*row.start : nullptr;
    if (start) {
      tasks.emplace_back(row.name, start);
    } else {
      // An empty std::function would throw when called, so the row gets a callable that does
      // nothing.
      tasks.emplace_back(row.name, [](core::App&) {});
    }
  }
  return tasks;
}

}  // namespace montaro::startup
