// An error sink that keeps what it is shown.
#ifndef SKALIVO_TESTING_RECORDING_SINK_H_
#define SKALIVO_TESTING_RECORDING_SINK_H_

#include <string>
#include <string_view>
#include <vector>

#include "image/error_report.h"
#include "image/report.h"

namespace skalivo::testing {

// Collects every error notice in order. `report` is a report that shows its
// errors here, for a step a test runs on its own; a test may as well hand
// the sink to a report or a conversion of its own. One thread at a time.
class RecordingSink : public ErrorSink {
 public:
  RecordingSink() = default;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  void ShowError(std::string_view text) override { texts.emplace_back(text); }

  std::vector<std::string> texts;
  Report report{this};
};

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_RECORDING_SINK_H_
