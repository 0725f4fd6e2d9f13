// The preferences a person sets once in the window's Preferences form, kept
// between starts in the windowing layer's settings store, and what they
// change in the window's conversions.
#ifndef SKALIVO_APP_PREFERENCES_H_
#define SKALIVO_APP_PREFERENCES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "conversion/conversion.h"
#include "platform/window.h"
#include "processing/size_rule.h"

namespace skalivo {

inline constexpr int kDefaultQuality = 75;
inline constexpr char kWindowNamePattern[] = "{stem}-{width}x{height}.{ext}";

struct Preferences {
  // Photos as they are: the window's defaults turn photos upright and keep
  // the colour profile, and drop other metadata.
  bool turnUpright = true;
  bool keepProfile = true;
  bool keepMetadata = false;
  bool keepDates = false;
  int jpegQuality = kDefaultQuality;  // 1 to 100
  int webpQuality = kDefaultQuality;  // 1 to 100
  bool shrinkOnly = false;
  // A batch writes into `batchFolder` under names made from `namePattern`
  // instead of over its files. A relative folder lies beside each input.
  bool batchIntoFolder = false;
  std::string batchFolder = "resized";
  std::string namePattern = kWindowNamePattern;
  // "Delete Original" moves originals to the Trash instead of removing them.
  bool deleteToTrash = false;
  // The main form's fields and toggles are restored at the next start.
  bool rememberForm = false;

  bool operator==(const Preferences&) const = default;
};

// What the main form remembers when `rememberForm` is on.
struct RememberedForm {
  uint32_t targetWidth = 1024;
  uint32_t targetHeight = 768;
  bool fitWidth = false, fitHeight = false, bestFit = true, atLeast = false;
  bool displayInput = true, displayOutput = true;
  bool confirmSave = true, warnOnOverwrite = true;
  bool applyFilter = false, deleteOriginal = false;
  bool operator==(const RememberedForm&) const = default;
};

// Reads the preferences from `store`. A value that is missing or cannot be
// read (not a number, out of range, not "true"/"false") keeps its default;
// nothing is refused. Window thread.
Preferences LoadPreferences(SettingsStore& store);
// Writes every preference into `store` and flushes it; false when the store
// could not be written.
bool SavePreferences(SettingsStore& store, const Preferences& preferences);

// The remembered form, or nothing when none was stored. The fit toggles are
// made one of the form's three choices again when the stored ones are not.
std::optional<RememberedForm> LoadRememberedForm(SettingsStore& store);
bool SaveRememberedForm(SettingsStore& store, const RememberedForm& form);

// `pattern` filled in for `inputPath` and a result of `size`: {stem} is the
// input's file name without its extension, {ext} the input's extension in
// lower case when it names a format the program writes, else "jpg",
// {width} and {height} the result's size, and {{ and }} stand for braces.
// An unknown {word} stays as it is. A pattern that names no file (empty, or
// ending in "/") gives the input's own file name. Pure.
std::string FillNamePattern(const std::string& pattern, const std::string& inputPath,
                            OutputSize size);

// Where a batch written into a folder puts the result of `inputPath`: the
// folder (beside the input when relative) and the filled pattern. Pure.
std::string BatchOutputPath(const Preferences& preferences, const std::string& inputPath,
                            OutputSize size);

// Hands the preferences to one of the window's conversions: shrink only, the
// Trash, the JPEG and WebP quality, and, when the conversion treats its
// picture as a photo (settings.photo is set), the photo options: upright,
// profile, metadata, dates.
void ApplyPreferences(const Preferences& preferences, ConversionSettings& settings);

}  // namespace skalivo

#endif  // SKALIVO_APP_PREFERENCES_H_
