#pragma once
// The long-running tasks of the program, declared once in their start order.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app.hpp"

namespace montaro::startup {

using TaskStart = void (*)(core::App&);

// The starts of the tasks built so far; a task without one starts nothing.
struct TaskStarts {
  TaskStart pull_worker = nullptr;
  TaskStart follow_changes = nullptr;
  TaskStart keys_task = nullptr;
  TaskStart transcript_docs_task = nullptr;
  TaskStart checkout_service = nullptr;
  TaskStart obs_event_loop = nullptr;
  TaskStart run_dock_server = nullptr;
  TaskStart twitch_service = nullptr;
  TaskStart flag_notes_task = nullptr;
};

using BackgroundTasks = std::vector<std::pair<std::string, std::function<void(core::App&)>>>;

// Every task by name in start order, with its start from `starts` or a no-op.
BackgroundTasks background_tasks(const TaskStarts& starts = {});

}  // namespace montaro::startup
