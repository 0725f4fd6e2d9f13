/*
 * Runs the output and input file classes on real files in a temporary folder and checks what is
 * left on disk. A typical test opens an output, writes to it, ends it by a commit, an abandon or
 * its destruction, then compares the target's content and the full list of names in the folder, so
 * that a leftover temporary file fails the test just as wrong bytes do. The simulated disk-full
 * limit is static, shared by the whole process, and has to be switched off before other outputs
 * are written.
 */
#include "image/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// The mask keeps the permission, set-id and sticky bits and drops the file type. A path that
// cannot be read gives 0, which matches none of the modes expected here.
mode_t Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a limit left on cannot make the next test's writes fail.
  void TearDown() override { AtomicOutputFile::SetFailAfterBytesForTesting(-1); }

  // Names in `folder`, sorted.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before dir_, whose initializer reads it: members are built in declaration
  // order.
  TempFolder temp_;
  const std::string dir_ = temp_.path().string();
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetOnlyThen) {
  const std::string path = dir_ + "/picture.bmp";
  WriteText(path, "old content");
  {
    AtomicOutputFile out;
    ASSERT_TRUE(out.Open(path));
    ASSERT_TRUE(out.Write("new ", 4));
    ASSERT_GE(std::fputs("bytes", out.get()), 0);  // libraries write through the stream
    // Moves the bytes out of the stream's buffer, so that the next check shows the target
    // untouched by stored data and not merely by data still in memory.
    std::fflush(out.get());
    EXPECT_EQ(ReadText(path), "old content");
    const std::vector<std::string> during = Names(dir_);
    ASSERT_EQ(during.size(), 2u);
    // With exactly two names present, the one that is not the target is the temporary file.
    const std::string temp = during[0] == "picture.bmp" ? during[1] : during[0];
    EXPECT_EQ(temp.front(), '.');  // hidden, and never taken for a picture
    EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
    EXPECT_TRUE(out.Commit());
  }
  // Read after the scope has ended, so the destructor has also run and must leave the committed
  // file alone.
  EXPECT_EQ(ReadText(path), "new bytes");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"picture.bmp"});
}

TEST_F(AtomicFileTest, EveryFailureKeepsTheOldFileAndRemovesTheTemporaryOne) {
  const std::string path = dir_ + "/keep.jpg";
  // The explicit length of 10 keeps the bytes after the embedded null: 3 + 1 + 5 + 1.
  const std::string old("old\0bytes\xFF", 10);
  struct Case {
    const char* name;
    std::function<void(AtomicOutputFile&)> act;  // after Open
  };
  const std::string payload(10000, 'x');
  const Case cases[] = {
      {"disk full in Write",
       [&](AtomicOutputFile& out) {
         AtomicOutputFile::SetFailAfterBytesForTesting(100);
         const bool stored = out.Write(payload.data(), payload.size());
         // The error may show in the write or only at the commit, depending on buffering; what
         // must not happen is that both succeed.
         EXPECT_FALSE(stored && out.Commit());
       }},
      {"disk full at the flush of Commit",
       [&](AtomicOutputFile& out) {
         AtomicOutputFile::SetFailAfterBytesForTesting(3);
         EXPECT_TRUE(out.Write("abcdef", 6));  // still in the stream's buffer
         EXPECT_FALSE(out.Commit());
       }},
      {"disk full through the stream",
       [&](AtomicOutputFile& out) {
         AtomicOutputFile::SetFailAfterBytesForTesting(0);
         // The result is ignored on purpose: the commit has to notice an error that a library left
         // on the stream.
         std::fputs(payload.c_str(), out.get());
         EXPECT_FALSE(out.Commit());
       }},
      {"abandoned",
       [&](AtomicOutputFile& out) {
         ASSERT_TRUE(out.Write("new", 3));
         out.Abandon();
       }},
      {"destroyed without Commit",
       [&](AtomicOutputFile& out) { ASSERT_TRUE(out.Write("new", 3)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path, old);
    {
      AtomicOutputFile out;
      ASSERT_TRUE(out.Open(path));
      c.act(out);
      // Comes before the closing brace, so the destructor's cleanup and the next round's files run
      // without the limit.
      AtomicOutputFile::SetFailAfterBytesForTesting(-1);
    }
    EXPECT_EQ(ReadText(path), old);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"keep.jpg"});
  }
}

TEST_F(AtomicFileTest, ReplacedFileKeepsItsPermissionBits) {
  const std::string path = dir_ + "/shared.tga";
  for (const mode_t mode : {0600, 0640, 0755, 0444}) {
    SCOPED_TRACE(mode);
    WriteText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    AtomicOutputFile out;
    ASSERT_TRUE(out.Open(path));
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(Mode(path), mode);
  }

  // A new file gets the usual bits of the process, not the temporary 0600.
  const mode_t mask = ::umask(022);
  const std::string fresh = dir_ + "/fresh.tga";
  AtomicOutputFile out;
  ASSERT_TRUE(out.Open(fresh));
  ASSERT_TRUE(out.Commit());
  ::umask(mask);
  // The mask of 022 takes the write bits of group and others from 0666, which leaves 0644.
  EXPECT_EQ(Mode(fresh), 0644u);
}

TEST_F(AtomicFileTest, ReplacedFileKeepsItsOwnerWhenTheProcessMayGiveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string path = dir_ + "/theirs.bmp";
  WriteText(path, "old");
  // Numeric ids need no matching account on the machine.
  ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  AtomicOutputFile out;
  ASSERT_TRUE(out.Open(path));
  ASSERT_TRUE(out.Write("new", 3));
  ASSERT_TRUE(out.Commit());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, WritingThroughASymbolicLinkReplacesWhatItPointsTo) {
  fs::create_directory(dir_ + "/real");
  fs::create_directory(dir_ + "/links");
  const std::string target = dir_ + "/real/target.bmp";
  struct Case {
    const char* name;
    std::string link;
    std::string pointsTo;
  };
  const Case cases[] = {
      {"relative", dir_ + "/links/relative.bmp", "../real/target.bmp"},
      {"absolute", dir_ + "/links/absolute.bmp", target},
      {"link to a link", dir_ + "/links/chain.bmp", "relative.bmp"},
  };
  // A link may be made before its target exists; the target is first written in the loop below. A
  // relative link is resolved from its own folder, so chain.bmp leads to relative.bmp and from
  // there to real/target.bmp.
  for (const Case& c : cases) fs::create_symlink(c.pointsTo, c.link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(target, "old");
    AtomicOutputFile out;
    ASSERT_TRUE(out.Open(c.link));
    EXPECT_EQ(Names(dir_ + "/real").size(), 2u);  // the temporary file sits beside the target
    // Each round writes its own name, so the content proves that this round's link was followed.
    ASSERT_TRUE(out.Write(c.name, std::strlen(c.name)));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ReadText(target), c.name);
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(fs::read_symlink(c.link), c.pointsTo);
    EXPECT_EQ(Names(dir_ + "/real"), std::vector<std::string>{"target.bmp"});
  }
  EXPECT_EQ(Names(dir_ + "/links"),
            (std::vector<std::string>{"absolute.bmp", "chain.bmp", "relative.bmp"}));
}

TEST_F(AtomicFileTest, OpenFailsWhereNoFileCanBeMade) {
  fs::create_directory(dir_ + "/folder");
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.bmp").c_str(), 0644), 0);
  // The link names itself, so resolving it never reaches a file.
  fs::create_symlink("loop.bmp", dir_ + "/loop.bmp");
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {dir_ + "/missing/out.bmp", ENOENT},
      {dir_ + "/folder", EISDIR},
      {dir_ + "/pipe.bmp", EINVAL},  // a pipe or a device is never replaced by a file
      {dir_ + "/loop.bmp", ELOOP},   // nor a link that names no file
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AtomicOutputFile out;
    // Cleared so that a value left by an earlier call cannot pass for this failure's.
    errno = 0;
    EXPECT_FALSE(out.Open(c.path));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(out.get(), nullptr);
    // After a failed open, writing and committing must fail cleanly without a stream.
    EXPECT_FALSE(out.Write("x", 1));
    EXPECT_FALSE(out.Commit());
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"folder", "loop.bmp", "pipe.bmp"}));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/loop.bmp"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/folder"));
}

TEST_F(AtomicFileTest, NamesAtTheSystemsLimitCanBeWritten) {
  // The temporary name holds a shorter copy of a name that leaves no room.
  const std::string name = std::string(251, 'n') + ".jpg";
  const std::string path = dir_ + "/" + name;
  AtomicOutputFile out;
  ASSERT_TRUE(out.Open(path)) << std::strerror(errno);
  const std::vector<std::string> during = Names(dir_);
  // The target does not exist before the commit, so the only name is the temporary one.
  ASSERT_EQ(during.size(), 1u);
  EXPECT_LE(during[0].size(), 255u);
  EXPECT_EQ(during[0].front(), '.');
  EXPECT_TRUE(during[0].ends_with(".tmp")) << during[0];
  ASSERT_TRUE(out.Write("x", 1));
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(Names(dir_), std::vector<std::string>{name});
}

TEST_F(AtomicFileTest, RemoveAllPendingLeavesNoTemporaryFiles) {
  const std::string a = dir_ + "/a.jpg";
  const std::string b = dir_ + "/b.jpg";
  WriteText(a, "old a");
  AtomicOutputFile first;
  AtomicOutputFile second;
  ASSERT_TRUE(first.Open(a));
  ASSERT_TRUE(second.Open(b));
  ASSERT_TRUE(first.Write("new a", 5));
  // The three names are a.jpg and two temporary files; b.jpg has no old file and is not there yet.
  ASSERT_EQ(Names(dir_).size(), 3u);
  AtomicOutputFile::RemoveAllPending();
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.jpg"});
  EXPECT_FALSE(first.Commit());  // its file is gone: nothing replaces the target
  EXPECT_EQ(ReadText(a), "old a");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.jpg"});
}

// More outputs open at once than the table of pending files holds (a wide
// batch): every one is still written, and the ones the table holds are
// removed at the end as before.
TEST_F(AtomicFileTest, ManyOutputsOpenAtOnceAllWork) {
  constexpr int kOutputs = 80;
  // The outputs can be neither copied nor moved, so the vector gets its full size at once and
  // cannot grow later.
  std::vector<AtomicOutputFile> outs(kOutputs);
  for (int i = 0; i < kOutputs; ++i) {
    ASSERT_TRUE(outs[i].Open(dir_ + "/" + std::to_string(i) + ".bmp")) << i;
    ASSERT_TRUE(outs[i].Write("x", 1));
  }
  for (int i = 0; i < kOutputs; i += 2) ASSERT_TRUE(outs[i].Commit()) << i;
  for (int i = 1; i < kOutputs; i += 2) outs[i].Abandon();
  const std::vector<std::string> names = Names(dir_);
  // Indexes 0, 2, ... 78 were committed and the odd ones abandoned, which leaves 40 of 80 files.
  ASSERT_EQ(names.size(), size_t{kOutputs / 2});
  for (const std::string& name : names) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(AtomicFileTest, InputFileOpensFilesOnly) {
  const std::string path = dir_ + "/in.bmp";
  WriteText(path, "BM");
  InputFile file(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(std::fgetc(file.get()), 'B');
  InputFile moved(std::move(file));
  // The move sets the source's pointer to null, so only one owner closes the stream. The read
  // position travels along: the next byte is the second one.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(std::fgetc(moved.get()), 'M');
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());

  EXPECT_FALSE(InputFile(dir_ + "/missing.bmp").IsOpen());
  errno = 0;
  EXPECT_FALSE(InputFile(dir_).IsOpen());  // a folder is not a file
  // The temporary object is already destroyed here, so its destructor must have left errno as the
  // failed opening set it.
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
}  // namespace skalivo
