/*
 * Settles once, during static initialization, whether tracing is on, and times stages from a
 * steady clock read just before.
 */
#include "image/stage_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace skalivo {

namespace {
const auto kProcessStart = std::chrono::steady_clock::now();
const bool kTracing = [] {
  const char* v = std::getenv("SKALIVO_TRACE");
  // A value that starts with '0' turns tracing off.
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}();
}  // namespace

void TraceStage(const char* name) {
  if (!kTracing) return;
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - kProcessStart;
  std::fprintf(stderr, "skalivo-stage %s %.6f\n", name, t.count());
  std::fflush(stderr);
}

}  // namespace skalivo
