#include "image/metadata/file_dates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/atomic_file.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;

TEST(FileDatesTest, AWrittenFileGetsTheInputsTimesToTheNanosecond) {
  const fs::path dir = fs::temp_directory_path() / ("skalivo_dates_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "in.jpg";
  std::ofstream(input) << "picture";
  // 2001-09-09 01:46:40.123456789 and a different access time.
  const timespec times[2] = {{900000000, 5}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);

  Report report;
  const std::optional<FileTimes> read = InputFileTimes(input.string(), report);
  ASSERT_TRUE(read);
  // Written in pieces through the stream, each of which would set the
  // modification time again if the times were given before the last one.
  const fs::path output = dir / "out.jpg";
  AtomicOutputFile out;
  ASSERT_TRUE(out.Open(output.string()));
  out.SetTimes(read);
  ASSERT_TRUE(out.Write("written", 7));
  std::fputs(" and more", out.get());
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(out.timesError(), 0);
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 16);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_TRUE(report.messages().empty());

  // The next file of the same writer gets the time of its write.
  ASSERT_TRUE(out.Open(output.string()));
  ASSERT_TRUE(out.Write("again", 5));
  ASSERT_TRUE(out.Commit());
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, times[1].tv_sec + 500000000);

  // A missing input gives no times and a warning that names it.
  EXPECT_FALSE(InputFileTimes((dir / "missing.jpg").string(), report));
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_EQ(report.messages()[0].kind, MessageKind::kWarning);
  EXPECT_NE(report.messages()[0].text.find("missing.jpg"), std::string::npos);
  EXPECT_TRUE(report.ok());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace skalivo
