// Why a file of a batch was not converted, told from its conversion's report,
// for every caller that converts many.
#ifndef SKALIVO_CONVERSION_BATCH_REASONS_H_
#define SKALIVO_CONVERSION_BATCH_REASONS_H_

#include <functional>
#include <string>

#include "image/report.h"

namespace skalivo {

// The report's errors (not its warnings), each once and without the line
// ends and spaces that close it, each as `phrase` gives it, joined with
// "; ". Empty when the report holds no error.
std::string ReasonsOf(const Report& report,
                      const std::function<std::string(const std::string&)>& phrase);

}  // namespace skalivo

#endif  // SKALIVO_CONVERSION_BATCH_REASONS_H_
