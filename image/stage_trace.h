// Optional trace of a run's stages on standard error, for benchmarks and the
// fault harness: set SKALIVO_TRACE=1 and each stage prints
// "skalivo-stage <name> <seconds since the process began>" as it begins.
#ifndef SKALIVO_IMAGE_STAGE_TRACE_H_
#define SKALIVO_IMAGE_STAGE_TRACE_H_

namespace skalivo {

// Prints the line when tracing is on; costs one branch when it is off.
void TraceStage(const char* name);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_STAGE_TRACE_H_
