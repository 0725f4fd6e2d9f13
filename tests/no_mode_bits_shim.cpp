// Preloaded into a job by the fault harness: every fchmod fails with EPERM,
// as on a filesystem that stores no permission bits (vfat, exFAT).
#include <sys/stat.h>

#include <cerrno>

extern "C" int fchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}
