/*
 * Picks the pictures out of a folder and makes output names from a pattern. A listing walks the
 * folder, drops hidden entries and non-files, and matches the extension, lowered to ASCII small
 * letters, against a fixed table. Names are split in two ways, which differ for a name that begins
 * with its only dot. Pattern filling is a single pass from left to right over the pattern.
 */
#include "conversion/batch_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace skalivo {

namespace fs = std::filesystem;

namespace {

// The extensions of the formats the readers take; a BMP may also be a .dib.
constexpr const char* kReadable[] = {"jpg", "jpeg", "jpe",  "jfif", "bmp",  "dib",
                                     "tga", "png",  "webp", "heic", "heif", "avif"};
// The extensions an output's name chooses a writer by.
constexpr const char* kWritable[] = {"jpg", "jpeg", "bmp", "tga", "png", "webp"};

// Only `extension` is lowered, so the entries of `known` must be in small letters to match.
template <size_t N>
bool Among(const char* const (&known)[N], const std::string& extension) {
  const std::string lower = AsciiLower(extension);
  return std::any_of(std::begin(known), std::end(known),
                     [&lower](const char* k) { return lower == k; });
}

// Looks at each component, so "a/.b/c.jpg" is hidden although its file name is not.
bool Hidden(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (!s.empty() && s[0] == '.' && s != "." && s != "..") return true;
  }
  return false;
}

}  // namespace

// Works on ASCII ranges rather than the locale, which leaves the bytes of UTF-8 names intact.
std::string AsciiLower(std::string text) {
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

std::pair<std::string, std::string> StemAndExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string WriterExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "out.d/name" gives an empty extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool IsReadablePictureExtension(const std::string& extension) {
  return Among(kReadable, extension);
}

bool IsWritableExtension(const std::string& extension) { return Among(kWritable, extension); }

std::optional<std::vector<std::string>> PicturesInFolder(const std::string& folder,
                                                         bool recursive) {
  std::vector<std::string> found;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& entry) {
    const fs::path relative = entry.path().lexically_relative(folder);
    if (Hidden(relative)) return;
    // An error code of its own, so a file whose type cannot be read is skipped without ending the
    // walk.
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) return;
    if (!IsReadablePictureExtension(StemAndExtension(entry.path().filename().string()).second)) {
      return;
    }
    found.push_back(relative.string());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // A failure partway keeps what was found so far; nullopt is for a folder that cannot be
      // opened.
      if (ec) break;
      if (it->is_directory(ec) && Hidden(it->path().filename())) {
        // Must come before the increment, which would otherwise descend. `take` would refuse the
        // files below anyway; this spares the walk.
        it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  } else {
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      take(*it);
    }
  }
  // Directory iterators give no fixed order.
  std::sort(found.begin(), found.end());
  return found;
}

std::string FillNamePattern(const std::string& pattern, const NameFields& fields) {
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    // Tested before single braces, so "{{stem}}" becomes "{stem}" and not the value.
    if (pattern.compare(i, 2, "{{") == 0 || pattern.compare(i, 2, "}}") == 0) {
      out += pattern[i];
      i += 2;
      continue;
    }
    if (pattern[i] == '{') {
      const size_t close = pattern.find('}', i);
      if (close != std::string::npos) {
        const std::string word = pattern.substr(i + 1, close - i - 1);
        std::optional<std::string> value;
        if (word == "stem") {
          value = fields.stem;
        } else if (word == "ext") {
          value = fields.ext;
        } else if (word == "width") {
          value = std::to_string(fields.width);
        } else if (word == "height") {
          value = std::to_string(fields.height);
        } else if (word == "index" && fields.index) {
          value = std::to_string(*fields.index);
        }
        if (value) {
          // The value is not scanned again, so braces within a stem stay literal.
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    // An unfilled brace is copied alone and scanning resumes right after it: with stem "cat",
    // "{a{stem}" gives "{acat".
    out += pattern[i];
    ++i;
  }
  return out;
}

}  // namespace skalivo
