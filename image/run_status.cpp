/*
 * Keeps the status in one atomic int, which is kOk until SetRunStatus() changes it.
 */
#include "image/run_status.h"

#include <atomic>

namespace skalivo {

namespace {
std::atomic<int> g_status{0};
}

RunStatus GetRunStatus() { return static_cast<RunStatus>(g_status.load()); }
void SetRunStatus(RunStatus status) { g_status.store(static_cast<int>(status)); }

}  // namespace skalivo
