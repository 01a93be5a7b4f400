/*
 * Measures the throughput of address redaction on a repeated mix of lines with and without
 * addresses.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/error.hpp"

namespace {

// Support reports run whole texts of tens of kilobytes through redaction.
void redact_support_report(benchmark::State& state) {
  // Built before the timed loop, so only redaction is measured; whole lines take it just past
  // 40000 bytes.
  std::string text;
  while (text.size() < 40000) {
    text += "2026-01-01T10:00:00Z connecting to 192.168.1.20:443 via [fe80::1%12]:7000 ok\n";
    text += "plain line with v1.2.3 and no address at all, only words and numbers 12:30\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(montaro::base::redact_addresses(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(redact_support_report);

}  // namespace
