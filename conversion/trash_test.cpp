// Moving files to the freedesktop Trash.
#include "conversion/trash.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace skalivo {
namespace {

namespace fs = std::filesystem;

// Runs MoveToTrash on real files inside a fresh directory under /tmp for each test. The fixture
// points XDG_DATA_HOME into that directory, so the trash the tests inspect is dir/data/Trash, not
// the user's own, and puts the variable back afterwards. One test follows two files of the same
// name into files/ and info/; the other covers moves that are refused.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/skalivo-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old != nullptr) oldDataHome = old;
    // Tells an unset variable from one set to an empty string, so that TearDown can restore
    // either.
    hadDataHome = old != nullptr;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  void TearDown() override {
    if (hadDataHome) {
      ::setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path MakeFile(const std::string& name, const std::string& contents) {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the contents are written before
    // the path is returned.
    std::ofstream(p) << contents;
    return p;
  }

  fs::path dir;
  std::string oldDataHome;
  bool hadDataHome = false;
};

TEST_F(TrashTest, FileGoesToFilesWithAnInfoFileThatSaysWhereItCameFrom) {
  const fs::path a = MakeFile("a b%.jpg", "first");
  ASSERT_TRUE(MoveToTrash(a.string()));
  EXPECT_FALSE(fs::exists(a));
  const fs::path trash = dir / "data" / "Trash";
  EXPECT_EQ(ReadText(trash / "files" / "a b%.jpg"), "first");
  const std::string info = ReadText(trash / "info" / "a b%.jpg.trashinfo");
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(
      info.rfind("[Trash Info]\nPath=" + TrashInfoPathValue(a.string()) + "\nDeletionDate=", 0), 0u)
      << info;
  EXPECT_NE(TrashInfoPathValue(a.string()).find("a%20b%25.jpg"), std::string::npos);
  // The date as trash info files write it: YYYY-MM-DDThh:mm:ss.
  const size_t date = info.find("DeletionDate=") + 13;
  // The date takes 19 characters and the closing line feed one, so nothing may follow it.
  ASSERT_EQ(info.size(), date + 20);
  EXPECT_EQ(info[date + 10], 'T');
  EXPECT_EQ(fs::status(trash / "files").permissions() & fs::perms::all, fs::perms::owner_all);

  // A second file of the same name takes the next free name.
  const fs::path again = MakeFile("a b%.jpg", "second");
  ASSERT_TRUE(MoveToTrash(again.string()));
  // The number goes before the extension, and the info file follows the changed name.
  EXPECT_EQ(ReadText(trash / "files" / "a b%.2.jpg"), "second");
  EXPECT_TRUE(fs::exists(trash / "info" / "a b%.2.jpg.trashinfo"));
}

TEST_F(TrashTest, WhatCannotBeTrashedStaysWhereItIs) {
  int error = 0;
  EXPECT_FALSE(MoveToTrash((dir / "missing.jpg").string(), &error));
  EXPECT_EQ(error, ENOENT);
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(MoveToTrash((dir / "folder").string(), &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  // A trash whose files/ is a symbolic link is not used.
  const fs::path trash = dir / "data" / "Trash";
  fs::create_directories(trash / "info");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", trash / "files");
  const fs::path kept = MakeFile("kept.bmp", "x");
  EXPECT_FALSE(MoveToTrash(kept.string(), &error));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // A refused move must leave no info file behind without its trashed file.
  EXPECT_TRUE(fs::is_empty(trash / "info"));
}

}  // namespace
}  // namespace skalivo
