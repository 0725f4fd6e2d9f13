// The settings a conversion run reads.
#ifndef SKALIVO_APP_JOB_SETTINGS_H_
#define SKALIVO_APP_JOB_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "image/metadata/photo_preparation.h"

namespace skalivo {

// The values the main window stores from its fields (or the command line
// sets). The ten flags (fitWidth, bestFit, displayInput, multi, ...) have no
// stored copy: they are the check states of the main window's toggles, read
// at the moment of use.
struct JobSettings {
  std::string inputPath;
  std::string outputPath;
  uint32_t targetWidth = 1024;
  uint32_t targetHeight = 768;
  bool deleteOriginal = false;
  // What is done with photos: empty for the classic job, which takes every
  // picture as stored; the main window starts with PhotoOptions' defaults.
  std::optional<PhotoOptions> photo;
};

// The ranges the main window accepts for the two sizes.
inline constexpr uint32_t kMinTargetWidth = 2;
inline constexpr uint32_t kMinTargetHeight = 3;  // 3, not 2
inline constexpr uint32_t kMaxTargetSize = 999999;

}  // namespace skalivo

#endif  // SKALIVO_APP_JOB_SETTINGS_H_
