#include "korvel/ZipUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace korvel_test;

std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ZipUtilTest, RoundTripKeepsContentOrderAndModes) {
  TempDir tmp;
  fs::create_directories(tmp / "src" / "nested");
  WriteFile(tmp / "src" / "b.log", "second");
  WriteFile(tmp / "src" / "nested" / "a.bin", std::string("\0\1\2\xff", 4));
  WriteFile(tmp / "src" / "run.sh", "#!/bin/sh\n");
  chmod((tmp / "src" / "run.sh").c_str(), 0750);
  const std::vector<std::string> files = {(tmp / "src" / "b.log").string(),
                                          (tmp / "src" / "nested" / "a.bin").string(),
                                          (tmp / "src" / "run.sh").string()};
  const std::string archive = (tmp / "out.zip").string();
  ASSERT_TRUE(ZipUtil::ZipFile(archive, files));

  std::vector<std::string> entries = {"stale"};
  ASSERT_TRUE(ZipUtil::UnZipFile(archive, (tmp / "dst" / "made").string(), entries));
  EXPECT_EQ(entries, (std::vector<std::string>{"b.log", "a.bin", "run.sh"}));
  EXPECT_EQ(ReadFile(tmp / "dst" / "made" / "b.log"), "second");
  EXPECT_EQ(ReadFile(tmp / "dst" / "made" / "a.bin"), std::string("\0\1\2\xff", 4));
  struct stat st {};
  stat((tmp / "dst" / "made" / "run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(ZipUtilTest, ZipFileFailuresLeaveNoArchive) {
  TempDir tmp;
  fs::create_directories(tmp / "x");
  fs::create_directories(tmp / "y");
  WriteFile(tmp / "x" / "same.txt", "1");
  WriteFile(tmp / "y" / "same.txt", "2");
  const std::string archive = (tmp / "out.zip").string();

  EXPECT_FALSE(ZipUtil::ZipFile(archive, {(tmp / "missing").string()}));
  EXPECT_FALSE(ZipUtil::ZipFile(archive, {(tmp / "x").string()}));
  EXPECT_FALSE(ZipUtil::ZipFile(archive, {(tmp / "x" / "same.txt").string(),
                                          (tmp / "y" / "same.txt").string()}));
  EXPECT_FALSE(fs::exists(archive));
}

TEST(ZipUtilTest, EmptyListGivesEmptyArchive) {
  TempDir tmp;
  const std::string archive = (tmp / "empty.zip").string();
  ASSERT_TRUE(ZipUtil::ZipFile(archive, {}));
  std::vector<std::string> entries;
  EXPECT_TRUE(ZipUtil::UnZipFile(archive, (tmp / "out").string(), entries));
  EXPECT_TRUE(entries.empty());
}

TEST(ZipUtilTest, FolderEntriesAndIntermediateFolders) {
  TempDir tmp;
  const fs::path archive = tmp / "a.zip";
  ASSERT_TRUE(MakeArchive(archive, {{"docs/", "", 040755},
                                    {"docs/deep/er/f.txt", "f", 0100644},
                                    {"./top.txt", "t", 0},
                                    {"docs/g.txt", "g", 0}}));
  std::vector<std::string> entries;
  ASSERT_TRUE(ZipUtil::UnZipFile(archive.string(), (tmp / "out").string(), entries));
  EXPECT_EQ(entries,
            (std::vector<std::string>{"docs/", "docs/deep/er/f.txt", "./top.txt", "docs/g.txt"}));
  EXPECT_EQ(ReadFile(tmp / "out" / "docs" / "deep" / "er" / "f.txt"), "f");
  EXPECT_EQ(ReadFile(tmp / "out" / "top.txt"), "t");
  EXPECT_EQ(ReadFile(tmp / "out" / "docs" / "g.txt"), "g");
}

TEST(ZipUtilTest, HostileArchivesAreRefusedWhole) {
  struct Case {
    const char* what;
    RawEntry bad;
  } cases[] = {
      {"parent escape", {"../x", "evil"}},
      {"nested parent escape", {"a/../../x", "evil"}},
      {"parent as last component", {"a/..", "evil"}},
      {"backslash parent escape", {"a\\..\\..\\x", "evil"}},
      {"absolute path", {"/tmp/korvel-abs-x", "evil"}},
      {"symlink entry", {"link", "/etc", 0120777}},
      {"device entry", {"dev", "", 0020644}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path archive = tmp / "bad.zip";
    // A harmless entry first: it must not be written either.
    ASSERT_TRUE(MakeArchive(archive, {{"good.txt", "fine"}, c.bad}));
    const fs::path dest = tmp / "a" / "b" / "dest";
    fs::create_directories(dest);
    std::vector<std::string> entries;
    EXPECT_FALSE(ZipUtil::UnZipFile(archive.string(), dest.string(), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(TreeOf(dest).empty());
    EXPECT_EQ(TreeOf(tmp / "a"), (std::vector<std::string>{"b", "b/dest"}));
    EXPECT_FALSE(fs::exists("/tmp/korvel-abs-x"));
  }
}

TEST(ZipUtilTest, LinksInDestinationAreNotFollowed) {
  TempDir tmp;
  fs::create_directories(tmp / "outside");
  fs::create_directories(tmp / "dest");
  fs::create_directory_symlink(tmp / "outside", tmp / "dest" / "evil");
  WriteFile(tmp / "outside" / "victim", "keep");
  fs::create_symlink(tmp / "outside" / "victim", tmp / "dest" / "file-link");

  const fs::path through_dir = tmp / "dir.zip";
  ASSERT_TRUE(MakeArchive(through_dir, {{"evil/planted", "x"}}));
  std::vector<std::string> entries;
  EXPECT_FALSE(ZipUtil::UnZipFile(through_dir.string(), (tmp / "dest").string(), entries));
  EXPECT_FALSE(fs::exists(tmp / "outside" / "planted"));

  const fs::path through_file = tmp / "file.zip";
  ASSERT_TRUE(MakeArchive(through_file, {{"file-link", "overwritten"}}));
  EXPECT_FALSE(ZipUtil::UnZipFile(through_file.string(), (tmp / "dest").string(), entries));
  EXPECT_EQ(ReadFile(tmp / "outside" / "victim"), "keep");
}

TEST(ZipUtilTest, UnreadableArchivesFail) {
  TempDir tmp;
  WriteFile(tmp / "junk.zip", "this is not a zip archive at all");
  std::vector<std::string> entries;
  EXPECT_FALSE(ZipUtil::UnZipFile((tmp / "junk.zip").string(), (tmp / "o").string(), entries));
  EXPECT_FALSE(ZipUtil::UnZipFile((tmp / "missing.zip").string(), (tmp / "o").string(), entries));
  EXPECT_FALSE(fs::exists(tmp / "o"));
}

}  // namespace
