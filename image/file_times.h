// The dates of a file that a written file can be given.
#ifndef SKALIVO_IMAGE_FILE_TIMES_H_
#define SKALIVO_IMAGE_FILE_TIMES_H_

#include <ctime>

namespace skalivo {

// A file's last access and last modification, to the nanosecond.
struct FileTimes {
  timespec access{};
  timespec modification{};
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FILE_TIMES_H_
