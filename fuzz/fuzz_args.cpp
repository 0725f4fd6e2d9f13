// The command line and the size rule on arbitrary argument words: the bytes
// are split at line feeds into words (as the shell would hand them over),
// parsed, checked, and the accepted targets applied to a few source sizes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/job_settings.h"
#include "processing/size_rule.h"

namespace {

struct SourceSize {
  int32_t width;
  int32_t height;
};

// Small, ordinary, elongated both ways, the largest a TGA can claim, beyond
// it, and empty (a reader can deliver a picture without rows).
constexpr SourceSize kSources[] = {
    {1, 1},     {2, 3},         {3, 2},      {640, 480}, {65535, 1},
    {1, 65535}, {65535, 65535}, {100000, 7}, {0, 0},     {0, 9},
};

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken command-line contract: %s\n", what);
  std::abort();
}

void ApplySizeRule(const skalivo::JobFlags& f, uint32_t w, uint32_t h, int32_t srcW, int32_t srcH) {
  const skalivo::OutputSize size =
      skalivo::ComputeOutputSize(f.fitWidth, f.fitHeight, f.bestFit, f.atLeast, w, h, srcW, srcH);
  // Read the result so that nothing of the computation is dropped.
  volatile int32_t sink = size.width ^ size.height;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }

  const skalivo::ParsedArguments parsed = skalivo::ParseArguments(words);
  const std::optional<std::string> problem = skalivo::CheckJobArguments(parsed);
  const uint32_t w = parsed.settings.targetWidth;
  const uint32_t h = parsed.settings.targetHeight;
  if (!problem) {
    if (w < skalivo::kMinTargetWidth || w > skalivo::kMaxTargetSize) Broken("width accepted");
    if (h < skalivo::kMinTargetHeight || h > skalivo::kMaxTargetSize) Broken("height accepted");
    if (parsed.filterNumbers) {
      if (parsed.filterNumbers->size() < 26) Broken("short kernel accepted");
      (void)skalivo::KernelFromNumbers(*parsed.filterNumbers);
    }
  } else if (problem->empty()) {
    Broken("refused without a message");
  }

  // The size rule is defined for any target, so refused ones are applied too;
  // the targets themselves, swapped, serve as one more source size.
  for (const SourceSize& source : kSources) {
    ApplySizeRule(parsed.flags, w, h, source.width, source.height);
  }
  ApplySizeRule(parsed.flags, w, h, static_cast<int32_t>(h), static_cast<int32_t>(w));
  return 0;
}
