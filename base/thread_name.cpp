#include "base/thread_name.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace montaro::base {
namespace {

constexpr std::size_t k_kernel_name_bytes = 15;  // the kernel's limit without the terminator
constexpr std::size_t k_signal_name_bytes = 128;

// Trivially constructed copies for signal handlers, filled in beforehand.
thread_local std::string t_name;
thread_local std::array<char, k_signal_name_bytes> t_signal_name;
thread_local std::size_t t_signal_name_size = 0;

bool is_main_thread() { return ::gettid() == ::getpid(); }

std::string_view unnamed_thread_name() { return is_main_thread() ? "main" : "unnamed"; }

// Longest prefix of at most max bytes that does not cut a UTF-8 character.
std::size_t utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void set_thread_name(std::string name) {
  if (!name.empty()) {
    const std::string kernel_name = name.substr(0, utf8_prefix(name, k_kernel_name_bytes));
    ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
  }
  // Hidden while it changes, in case a signal arrives on this thread meanwhile.
  t_signal_name_size = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t size = utf8_prefix(name, t_signal_name.size());
  std::memcpy(t_signal_name.data(), name.data(), size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_signal_name_size = size;
  t_name = std::move(name);
}

std::string current_thread_name() {
  return t_name.empty() ? std::string(unnamed_thread_name()) : t_name;
}

std::string_view signal_safe_thread_name() {
  return t_signal_name_size > 0 ? std::string_view(t_signal_name.data(), t_signal_name_size)
                                : unnamed_thread_name();
}

}  // namespace montaro::base
