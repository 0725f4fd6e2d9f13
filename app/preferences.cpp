/*
 * Turns the program's preferences and the remembered form into text values in a settings store and
 * back, and uses the preferences to name batch outputs and fill conversion settings. Loading
 * starts from a default-constructed struct and overwrites just those fields whose stored text can
 * be read and is in range, so a damaged entry costs one setting and not the rest. Saving writes
 * under the same keys and ends with a flush, whose result the caller gets. A key renamed on one
 * side alone would make its setting fall back to the default at each load.
 */
#include "app/preferences.h"

#include <charconv>

#include "app/job_settings.h"

namespace skalivo {

namespace {

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

// Takes the exact words that Put writes; "True", "1" or a missing value, which equals neither
// word, give nullopt.
std::optional<bool> ReadBool(SettingsStore& store, std::string_view key) {
  const std::optional<std::string> v = store.Value(key);
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

std::optional<int64_t> ReadNumber(SettingsStore& store, std::string_view key, int64_t low,
                                  int64_t high) {
  const std::optional<std::string> v = store.Value(key);
  if (!v || v->empty()) return std::nullopt;
  int64_t n = 0;
  const char* end = v->data() + v->size();
  const auto [ptr, ec] = std::from_chars(v->data(), end, n);
  // The whole text must be one number within the limits, both included: "85" is taken, while "85
  // ", "+85" and "8x" are refused, as is a number too large for int64_t.
  if (ec != std::errc() || ptr != end || n < low || n > high) return std::nullopt;
  return n;
}

// The Take overloads leave the value alone when the store has nothing usable, so the caller must
// have set the default first.
void Take(SettingsStore& store, std::string_view key, bool& value) {
  if (const std::optional<bool> v = ReadBool(store, key)) value = *v;
}

// A number out of range is dropped, not clamped: a stored quality of 101 keeps the default instead
// of becoming 100. The limits also make the narrowing cast lossless.
void Take(SettingsStore& store, std::string_view key, int& value, int low, int high) {
  if (const std::optional<int64_t> v = ReadNumber(store, key, low, high)) {
    value = static_cast<int>(*v);
  }
}

void Take(SettingsStore& store, std::string_view key, uint32_t& value, uint32_t low,
          uint32_t high) {
  if (const std::optional<int64_t> v = ReadNumber(store, key, low, high)) {
    value = static_cast<uint32_t>(*v);
  }
}

void Take(SettingsStore& store, std::string_view key, std::string& value) {
  // Text has no invalid form, so an empty string that is present replaces the default; only an
  // absent one keeps it.
  if (std::optional<std::string> v = store.Value(key)) value = std::move(*v);
}

void Put(SettingsStore& store, std::string_view key, bool value) {
  store.SetValue(key, value ? "true" : "false");
}

// Callers convert to int64_t explicitly, because a plain int would fit this overload and the bool
// one equally well and not compile.
void Put(SettingsStore& store, std::string_view key, int64_t value) {
  store.SetValue(key, std::to_string(value));
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay intact.
std::string ToLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The extensions the writers take, by the output name.
bool Writable(const std::string& extension) {
  for (const char* known : {"jpg", "jpeg", "bmp", "tga", "png", "webp"}) {
    if (extension == known) return true;
  }
  return false;
}

}  // namespace

Preferences LoadPreferences(SettingsStore& store) {
  Preferences p;
  Take(store, "preferences/turnUpright", p.turnUpright);
  Take(store, "preferences/keepProfile", p.keepProfile);
  Take(store, "preferences/keepMetadata", p.keepMetadata);
  Take(store, "preferences/keepDates", p.keepDates);
  Take(store, "preferences/jpegQuality", p.jpegQuality, kMinQuality, kMaxQuality);
  Take(store, "preferences/webpQuality", p.webpQuality, kMinQuality, kMaxQuality);
  Take(store, "preferences/shrinkOnly", p.shrinkOnly);
  Take(store, "preferences/batchIntoFolder", p.batchIntoFolder);
  Take(store, "preferences/batchFolder", p.batchFolder);
  Take(store, "preferences/namePattern", p.namePattern);
  Take(store, "preferences/deleteToTrash", p.deleteToTrash);
  Take(store, "preferences/rememberForm", p.rememberForm);
  return p;
}

bool SavePreferences(SettingsStore& store, const Preferences& p) {
  Put(store, "preferences/turnUpright", p.turnUpright);
  Put(store, "preferences/keepProfile", p.keepProfile);
  Put(store, "preferences/keepMetadata", p.keepMetadata);
  Put(store, "preferences/keepDates", p.keepDates);
  Put(store, "preferences/jpegQuality", int64_t{p.jpegQuality});
  Put(store, "preferences/webpQuality", int64_t{p.webpQuality});
  Put(store, "preferences/shrinkOnly", p.shrinkOnly);
  Put(store, "preferences/batchIntoFolder", p.batchIntoFolder);
  store.SetValue("preferences/batchFolder", p.batchFolder);
  store.SetValue("preferences/namePattern", p.namePattern);
  Put(store, "preferences/deleteToTrash", p.deleteToTrash);
  Put(store, "preferences/rememberForm", p.rememberForm);
  return store.Flush();
}

std::optional<RememberedForm> LoadRememberedForm(SettingsStore& store) {
  // Without a readable "true" here there is no form to restore, which differs from a form made of
  // defaults.
  if (!ReadBool(store, "form/stored").value_or(false)) return std::nullopt;
  RememberedForm f;
  Take(store, "form/targetWidth", f.targetWidth, kMinTargetWidth, kMaxTargetSize);
  Take(store, "form/targetHeight", f.targetHeight, kMinTargetHeight, kMaxTargetSize);
  Take(store, "form/fitWidth", f.fitWidth);
  Take(store, "form/fitHeight", f.fitHeight);
  Take(store, "form/bestFit", f.bestFit);
  Take(store, "form/atLeast", f.atLeast);
  Take(store, "form/displayInput", f.displayInput);
  Take(store, "form/displayOutput", f.displayOutput);
  Take(store, "form/confirmSave", f.confirmSave);
  Take(store, "form/warnOnOverwrite", f.warnOnOverwrite);
  Take(store, "form/applyFilter", f.applyFilter);
  Take(store, "form/deleteOriginal", f.deleteOriginal);
  // The fit toggles always hold one of the form's three choices: a size fit
  // (either or both), Best Fit alone or AtLeast alone.
  const bool sizeFit = f.fitWidth || f.fitHeight;
  // Width and height together count as one choice. Best Fit with a size fit gives 2 and no toggle
  // at all gives 0; both fall back to Best Fit alone.
  const int choices = (sizeFit ? 1 : 0) + (f.bestFit ? 1 : 0) + (f.atLeast ? 1 : 0);
  if (choices != 1) {
    f.fitWidth = f.fitHeight = f.atLeast = false;
    f.bestFit = true;
  }
  return f;
}

bool SaveRememberedForm(SettingsStore& store, const RememberedForm& f) {
  Put(store, "form/stored", true);
  Put(store, "form/targetWidth", int64_t{f.targetWidth});
  Put(store, "form/targetHeight", int64_t{f.targetHeight});
  Put(store, "form/fitWidth", f.fitWidth);
  Put(store, "form/fitHeight", f.fitHeight);
  Put(store, "form/bestFit", f.bestFit);
  Put(store, "form/atLeast", f.atLeast);
  Put(store, "form/displayInput", f.displayInput);
  Put(store, "form/displayOutput", f.displayOutput);
  Put(store, "form/confirmSave", f.confirmSave);
  Put(store, "form/warnOnOverwrite", f.warnOnOverwrite);
  Put(store, "form/applyFilter", f.applyFilter);
  Put(store, "form/deleteOriginal", f.deleteOriginal);
  return store.Flush();
}

// With size 800 x 600, "{stem}-{width}.{ext}" turns "/pics/Photo.PNG" into "Photo-800.png".
std::string FillNamePattern(const std::string& pattern, const std::string& inputPath,
                            OutputSize size) {
  const size_t slash = inputPath.rfind('/');
  const std::string name = slash == std::string::npos ? inputPath : inputPath.substr(slash + 1);
  // Here the input's name is kept whole, so its extension is neither lowered nor replaced.
  if (pattern.empty() || pattern.back() == '/') return name;
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  std::string ext = hasExtension ? ToLower(name.substr(dot + 1)) : std::string();
  // The output name decides the format, so "scan.gif" gets "jpg" for {ext}.
  if (!Writable(ext)) ext = "jpg";

  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    // Doubled braces must be tested before placeholders: "{{stem}}" gives "{stem}", and
    // "{{{width}}}" gives "{800}" for width 800.
    if (pattern.compare(i, 2, "{{") == 0 || pattern.compare(i, 2, "}}") == 0) {
      out += pattern[i];
      i += 2;
      continue;
    }
    if (pattern[i] == '{') {
      const size_t close = pattern.find('}', i);
      if (close != std::string::npos) {
        const std::string word = pattern.substr(i + 1, close - i - 1);
        std::string value;
        bool known = true;
        if (word == "stem") {
          value = stem;
        } else if (word == "ext") {
          value = ext;
        } else if (word == "width") {
          value = std::to_string(size.width);
        } else if (word == "height") {
          value = std::to_string(size.height);
        } else {
          known = false;
        }
        if (known) {
          out += value;
          i = close + 1;
          continue;
        }
      }
    }
    // Ordinary characters, unknown words such as "{date}" and a brace without its partner are
    // copied as they stand.
    out += pattern[i];
    ++i;
  }
  return out;
}

std::string BatchOutputPath(const Preferences& preferences, const std::string& inputPath,
                            OutputSize size) {
  std::string folder = preferences.batchFolder;
  // A relative folder hangs off the input's own: "small" with "/pics/a.jpg" gives "/pics/small/",
  // and an empty one gives "/pics/".
  if (folder.empty() || folder[0] != '/') {
    const size_t slash = inputPath.rfind('/');
    const std::string inputFolder =
        slash == std::string::npos ? std::string() : inputPath.substr(0, slash + 1);
    folder = inputFolder + folder;
  }
  // An empty folder must stay empty, since a slash added to it would move a bare file name to the
  // root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + FillNamePattern(preferences.namePattern, inputPath, size);
}

void ApplyPreferences(const Preferences& preferences, ConversionSettings& settings) {
  settings.shrinkOnly = preferences.shrinkOnly;
  settings.deleteToTrash = preferences.deleteToTrash;
  settings.quality = preferences.jpegQuality;
  settings.webpQuality = preferences.webpQuality;
  // A conversion that treats its picture as a photo takes the photo options;
  // one that does not (the classic job's) stays without them.
  if (settings.photo) {
    PhotoOptions& photo = *settings.photo;
    photo.autoOrient = preferences.turnUpright;
    photo.keepProfile = preferences.keepProfile;
    photo.keepMetadata = preferences.keepMetadata;
    photo.keepDates = preferences.keepDates;
  }
}

}  // namespace skalivo
