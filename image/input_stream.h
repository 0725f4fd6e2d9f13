// Inputs that are no plain file: a pipe (/dev/stdin behind `cat x.bmp |`), a
// named pipe, a device. Such an input can be read once only, may wait for a
// writer that never comes, or never ends (/dev/zero). It is read to its end
// into memory, within limits of size and of waiting, and read from that copy
// as a plain file, so the readers' size checks know its length. While a
// StreamCopyScope lives, the stream is read once: detection, the reader and
// the viewer of one conversion or one job all see the same bytes.
#ifndef SKALIVO_IMAGE_INPUT_STREAM_H_
#define SKALIVO_IMAGE_INPUT_STREAM_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace skalivo {

// The most a stream may send: more than this is refused (EFBIG).
constexpr int64_t kMaxStreamBytes = int64_t{1} << 30;
// How long a stream may send nothing, before its first byte (a named pipe
// that no writer opens) or between two: then it is refused (ETIMEDOUT).
constexpr int kStreamIdleSeconds = 30;

// While one lives (on any thread), each stream is read once: every opening
// of it (the same device and inode) gets the first one's copy, or its
// failure. When the last one goes, so do the copies, and the next opening
// reads the stream again: a named pipe then waits for its next writer.
class StreamCopyScope {
 public:
  StreamCopyScope();
  ~StreamCopyScope();
  StreamCopyScope(const StreamCopyScope&) = delete;
  StreamCopyScope& operator=(const StreamCopyScope&) = delete;
};

// Takes `fd`, open for reading on the stream that `st` describes (not a
// plain file, not a folder), and returns a new descriptor (close-on-exec)
// that reads the stream's whole content from its start, as a plain file.
// Outside every StreamCopyScope each call reads the stream anew. On failure
// returns -1 with errno set:
// EFBIG (more than kMaxStreamBytes), ETIMEDOUT (nothing came for
// kStreamIdleSeconds), ENOMEM (no memory for the copy), or the read's own
// error. `fd` is closed or kept by this module in every case. Any thread.
int OpenStreamCopy(int fd, const struct stat& st);

// The text that says why OpenStreamCopy failed with `error`, for a message
// that names the stream.
std::string StreamFailureText(int error);

// Tests shorten the wait and lower the size limit; a negative value restores
// the constant. Copies made so far are kept.
void SetStreamLimitsForTesting(int64_t maxBytes, int idleMilliseconds);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_INPUT_STREAM_H_
