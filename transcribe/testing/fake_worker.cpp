// A stand-in for the worker program in supervisor tests. Without --worker it is the real
// supervisor; as its own child it follows a plan instead of transcribing: one line of the plan
// file (MONTARO_FAKE_PLAN) per child run, each a list of steps such as "info progress:5000 die".

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transcribe/events.hpp"
#include "transcribe/supervisor.hpp"

namespace {

using montaro::transcribe::Arguments;

void say(const std::string& line) { montaro::transcribe::emit_event(line); }

int run_plan(const Arguments& arguments) {
  const char* plan_path = std::getenv("MONTARO_FAKE_PLAN");
  if (!plan_path) return 99;
  const std::string plan(plan_path);
  int run = 0;
  if (std::ifstream count(plan + ".count"); count) count >> run;
  std::ofstream(plan + ".count") << run + 1;
  {
    std::ofstream log(plan + ".args", std::ios::app);
    for (std::size_t i = 1; i < arguments.size(); ++i) log << (i > 1 ? " " : "") << arguments[i];
    log << '\n';
  }
  std::ofstream(plan + ".pid") << getpid();

  std::ifstream in(plan);
  std::string line;
  for (int i = 0; i <= run; ++i) {
    if (!std::getline(in, line)) return 98;  // more children than the plan expects
  }
  std::istringstream steps(line);
  for (std::string step; steps >> step;) {
    const auto colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (name == "info") {
      say(montaro::transcribe::info_line("CPU", 11000));
    } else if (name == "progress") {
      say(montaro::transcribe::progress_line(std::stoll(value)));
    } else if (name == "done") {
      say(montaro::transcribe::done_line("en"));
    } else if (name == "error") {
      std::string message = value;
      for (char& c : message) c = c == '_' ? ' ' : c;
      say(montaro::transcribe::error_line(message));
    } else if (name == "segment") {
      say(R"(  {"words":[],"type":"segment","text":"a\u00e9","start":1,"end":2}  )");
    } else if (name == "garbage") {
      say("not json at all");
      say("{\"type\":\"info\"} trailing");
      say("");
    } else if (name == "badutf8") {
      say("{\"type\":\"segment\",\"text\":\"\xff\"}");
    } else if (name == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (name == "exit") {
      _exit(std::stoi(value));
    } else if (name == "signal") {
      std::signal(std::stoi(value), SIG_DFL);
      std::raise(std::stoi(value));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments(argv, argv + argc);
  std::signal(SIGPIPE, SIG_IGN);
  for (const auto& a : arguments) {
    if (a == "--worker") return run_plan(arguments);
  }
  return montaro::transcribe::supervise(arguments,
                                        std::filesystem::read_symlink("/proc/self/exe").string());
}
