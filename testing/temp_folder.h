// A temporary folder for one test.
#ifndef SKALIVO_TESTING_TEMP_FOLDER_H_
#define SKALIVO_TESTING_TEMP_FOLDER_H_

#include <filesystem>
#include <string>

namespace skalivo::testing {

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes. A folder that cannot be made ends
// the test program: a test must never write beside other files.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_TEMP_FOLDER_H_
