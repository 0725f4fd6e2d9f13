// What a batch knows of its files, for every caller that converts many: which
// files of a folder are pictures, and how an output's name is made from a
// pattern.
#ifndef SKALIVO_CONVERSION_BATCH_FILES_H_
#define SKALIVO_CONVERSION_BATCH_FILES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skalivo {

// `text` with A to Z made a to z; other bytes as they are.
std::string AsciiLower(std::string text);

// The file-name part of a path split at its last dot: "a/b.c.jpg" gives
// "b.c" and "jpg"; a name without a dot, or with only a leading one (a hidden
// name), has no extension.
std::pair<std::string, std::string> StemAndExtension(const std::string& path);

// The extension an output's name chooses its writer by: the text after the
// last dot of its file-name part, also when the name begins with that dot
// (".png" is written as PNG); empty without a dot.
std::string WriterExtension(const std::string& path);

// Whether `extension` (any case) names a format the readers take.
bool IsReadablePictureExtension(const std::string& extension);
// Whether `extension` (any case) names a format the writers take by an
// output's name.
bool IsWritableExtension(const std::string& extension);

// The pictures of `folder` as paths relative to it, sorted byte by byte: the
// regular files (also through links) directly in it, or with `recursive`
// anywhere below it (not following links to folders), whose extension names
// a format the readers take; hidden files and folders are left out. Nothing
// when the folder cannot be listed. Any thread.
std::optional<std::vector<std::string>> PicturesInFolder(const std::string& folder, bool recursive);

// The values of a name pattern's fields. Without an index, {index} is not a
// field.
struct NameFields {
  std::string stem;
  std::string ext;
  int32_t width = 0;
  int32_t height = 0;
  std::optional<size_t> index;
};

// `pattern` filled in: {stem}, {ext}, {width}, {height} and {index} stand for
// their values, {{ and }} for braces; an unknown {word} or a brace without
// its pair stays as it is. Pure.
std::string FillNamePattern(const std::string& pattern, const NameFields& fields);

}  // namespace skalivo

#endif  // SKALIVO_CONVERSION_BATCH_FILES_H_
