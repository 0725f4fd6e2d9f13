// How messages name files, and the shared checks of what an input claims.
#ifndef SKALIVO_IMAGE_FILE_MESSAGES_H_
#define SKALIVO_IMAGE_FILE_MESSAGES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace skalivo {

// `path` as a message shows it, so that a name never acts on the terminal
// that shows it: valid UTF-8 text stays as it is, except control characters
// (C0, DEL and C1), which become \t, \n, \r or \xHH; every byte that is no
// part of a valid UTF-8 sequence becomes \xHH too. A plain name comes back
// unchanged. Pure; any thread.
std::string ShownPath(std::string_view path);

// `format` (a message with one %s, the file) filled in with ShownPath(path),
// then ": " and the system's own text for `error` (an errno value), for
// example "couldn't write 'a.bmp': No space left on device". Any thread.
std::string FileFailure(const char* format, const std::string& path, int error);

// The size of the file `file` reads in bytes, or -1 when it is not a regular
// file (a pipe, a device) and its size cannot be known before it is read.
int64_t InputFileBytes(FILE* file);

// True when a file of `fileBytes` bytes claims width × height pixels that no
// real picture packs into so few bytes: more than 64 megapixels and more
// than 1,000 pixels per byte of the file. A photograph, scan or screenshot
// needs bytes for its detail (the most a run-length or JPEG file can pack is
// a few hundred pixels a byte), so such a claim is refused before its
// buffer is sought. Never true for a negative `fileBytes` (size unknown).
// Pure.
bool ClaimTooDense(int64_t width, int64_t height, int64_t fileBytes);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FILE_MESSAGES_H_
