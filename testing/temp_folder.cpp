#include "testing/temp_folder.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace skalivo::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "skalivo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // Falling back to a shared folder would let the destructor remove what
    // is not the test's.
    std::perror("skalivo tests: no temporary folder");
    std::abort();
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace skalivo::testing
