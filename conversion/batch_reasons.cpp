#include "conversion/batch_reasons.h"

#include <algorithm>
#include <vector>

namespace skalivo {

std::string ReasonsOf(const Report& report,
                      const std::function<std::string(const std::string&)>& phrase) {
  std::string reasons;
  std::vector<std::string> told;
  for (const Message& m : report.messages()) {
    if (m.kind == MessageKind::kWarning) continue;
    std::string text = m.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // A text told twice (a viewer that reads the file again) is given once.
    if (std::find(told.begin(), told.end(), text) != told.end()) continue;
    told.push_back(text);
    if (!reasons.empty()) reasons += "; ";
    reasons += phrase(text);
  }
  return reasons;
}

}  // namespace skalivo
