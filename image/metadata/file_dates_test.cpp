#include "image/metadata/file_dates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace skalivo {
namespace {

namespace fs = std::filesystem;

TEST(FileDatesTest, TheOutputGetsTheInputsTimesToTheNanosecond) {
  const fs::path dir = fs::temp_directory_path() / ("skalivo_dates_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "in.jpg";
  std::ofstream(input) << "picture";
  // 2001-09-09 01:46:40.123456789 and a different access time.
  const timespec times[2] = {{900000000, 5}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);

  const int fd = open((dir / "out.tmp").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "written", 7), 7);
  Report report;
  EXPECT_TRUE(CopyFileTimes(input.string(), fd, report));
  struct stat out {};
  ASSERT_EQ(fstat(fd, &out), 0);
  close(fd);
  EXPECT_EQ(out.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(out.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_EQ(out.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_TRUE(report.messages().empty());

  // A missing input leaves a warning and the output's times alone.
  const int again = open((dir / "out.tmp").c_str(), O_WRONLY);
  EXPECT_FALSE(CopyFileTimes((dir / "missing.jpg").string(), again, report));
  close(again);
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_EQ(report.messages()[0].kind, MessageKind::kWarning);
  EXPECT_NE(report.messages()[0].text.find("missing.jpg"), std::string::npos);
  EXPECT_TRUE(report.ok());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace skalivo
