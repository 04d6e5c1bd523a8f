/*
 * Tests of ZipUtil's packing and unpacking. ZipFile builds an archive from a list of files and
 * UnZipFile unpacks one into a folder. LinkTargetInArchive works out where a link points inside an
 * archive, and ForEachEntry walks an archive held in memory. Archives come from MakeArchive
 * (libzip), or from MakeHandArchive when an entry's declared size must disagree with its data.
 * Most tests check the disk afterwards as well as the answer: a refused archive must leave nothing
 * written, not even entries listed before the bad one, and nothing outside the destination.
 */
#include "korvel/ZipUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HandMadeZip.h"
#include "TestSupport.h"
#include "korvel/UniqueFd.h"

namespace {

using namespace korvel_test;

// Every path under |root|, relative to it and sorted, so a whole tree can be compared at once. A
// root that does not exist gives an empty list, just as an empty folder does.
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each file is stored under its last name component: nested/a.bin comes back as a.bin at the top.
// The entries keep the order of the list, and the 0750 mode survives the round trip.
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

  // The stale element must be gone afterwards: UnZipFile replaces the list rather than adding to
  // it.
  std::vector<std::string> entries = {"stale"};
  // dst/made does not exist yet; UnZipFile creates it along with its parents.
  ASSERT_TRUE(ZipUtil::UnZipFile(archive, (tmp / "dst" / "made").string(), entries));
  EXPECT_EQ(entries, (std::vector<std::string>{"b.log", "a.bin", "run.sh"}));
  EXPECT_EQ(ReadFile(tmp / "dst" / "made" / "b.log"), "second");
  EXPECT_EQ(ReadFile(tmp / "dst" / "made" / "a.bin"), std::string("\0\1\2\xff", 4));
  struct stat st {};
  stat((tmp / "dst" / "made" / "run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// The three refusals are a missing path, a folder, and two files with the same last name, which
// would get one entry name. After all three no archive exists at the path.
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

// An empty list still gives an archive that unpacks, with no entries.
TEST(ZipUtilTest, EmptyListGivesEmptyArchive) {
  TempDir tmp;
  const std::string archive = (tmp / "empty.zip").string();
  ASSERT_TRUE(ZipUtil::ZipFile(archive, {}));
  std::vector<std::string> entries;
  EXPECT_TRUE(ZipUtil::UnZipFile(archive, (tmp / "out").string(), entries));
  EXPECT_TRUE(entries.empty());
}

// No entries exist for docs/deep or docs/deep/er, so those folders are made on the way.
// "./top.txt" lands at the top but is listed under its stored name. Entries with mode 0 carry DOS
// attributes.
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

// The link cases use mode 0120777, so the content is the link target. A file under a link entry is
// refused whether the link comes before it or after it. Mode 0020644 is a character device.
TEST(ZipUtilTest, HostileArchivesAreRefusedWhole) {
  struct Case {
    const char* what;
    std::vector<RawEntry> bad;
  } cases[] = {
      {"parent escape", {{"../x", "evil"}}},
      {"nested parent escape", {{"a/../../x", "evil"}}},
      {"parent as last component", {{"a/..", "evil"}}},
      {"backslash parent escape", {{"a\\..\\..\\x", "evil"}}},
      {"absolute path", {{"/tmp/korvel-abs-x", "evil"}}},
      {"absolute link", {{"link", "/etc", 0120777}}},
      {"link climbing out", {{"a/link", "../../x", 0120777}}},
      {"link with a backslash", {{"a/link", "..\\x", 0120777}}},
      {"link climbing after a name", {{"a/link", "b/../c", 0120777}}},
      {"empty link", {{"a/link", "", 0120777}}},
      {"file through a link entry", {{"a/link", "b", 0120777}, {"a/link/planted", "x", 0100644}}},
      {"file through a link entry listed before it",
       {{"a/link/planted", "x", 0100644}, {"a/link", "b", 0120777}}},
      {"device entry", {{"dev", "", 0020644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path archive = tmp / "bad.zip";
    // A harmless entry first: it must not be written either.
    std::vector<RawEntry> archived = {{"good.txt", "fine"}};
    archived.insert(archived.end(), c.bad.begin(), c.bad.end());
    ASSERT_TRUE(MakeArchive(archive, archived));
    // The destination sits two levels down, so an escape by "../x" or "a/../../x" would land in
    // tmp/a/b, where TreeOf(tmp / "a") would show it.
    const fs::path dest = tmp / "a" / "b" / "dest";
    fs::create_directories(dest);
    std::vector<std::string> entries;
    // good.txt comes first, yet the whole archive is refused: no entries listed and nothing
    // written.
    EXPECT_FALSE(ZipUtil::UnZipFile(archive.string(), dest.string(), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(TreeOf(dest).empty());
    EXPECT_EQ(TreeOf(tmp / "a"), (std::vector<std::string>{"b", "b/dest"}));
    EXPECT_FALSE(fs::exists("/tmp/korvel-abs-x"));
  }
}

// A framework layout whose links point inside the archive, listed after the files. "Versions/A/Up"
// climbs from F.framework/Versions/A back to the archive root, which is still inside, so it is
// allowed.
TEST(ZipUtilTest, LinksThatStayInsideAreMadeAsLinks) {
  TempDir tmp;
  const fs::path archive = tmp / "fw.zip";
  ASSERT_TRUE(MakeArchive(archive, {{"F.framework/Versions/A/F", "library", 0100755},
                                    {"F.framework/Versions/A/Headers/f.h", "header", 0100644},
                                    {"F.framework/Versions/Current", "A", 0120755},
                                    {"F.framework/F", "Versions/Current/F", 0120755},
                                    {"F.framework/Headers", "Versions/Current/Headers", 0120755},
                                    {"F.framework/Versions/A/Up", "../../..", 0120755}}));
  std::vector<std::string> entries;
  ASSERT_TRUE(ZipUtil::UnZipFile(archive.string(), (tmp / "out").string(), entries));
  EXPECT_EQ(6u, entries.size());
  const fs::path fw = tmp / "out" / "F.framework";
  // Each target text is kept as stored, not rewritten as an absolute path.
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"Versions/Current", "A"},
           {"F", "Versions/Current/F"},
           {"Headers", "Versions/Current/Headers"},
           {"Versions/A/Up", "../../.."}}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(fs::is_symlink(fw / link));
    EXPECT_EQ(target, fs::read_symlink(fw / link).string());
  }
  // Reading F and Headers/f.h through the links shows that the chained links resolve.
  EXPECT_EQ("library", ReadFile(fw / "F"));
  EXPECT_EQ("header", ReadFile(fw / "Headers" / "f.h"));
}

// The result is the place relative to the archive root, or nullopt when refused. A target is
// resolved from the link's folder: for a/b/link, "../c" gives a/c and "../.." gives "" (the root),
// while one more ".." escapes. "./" and doubled or trailing slashes drop out, but a ".." after a
// name ("c/../d") is refused even though it would stay inside.
TEST(ZipUtilTest, LinkTargetsAreWorkedOutWithinTheArchive) {
  struct Case {
    const char* entry;
    const char* target;
    std::optional<std::string> place;
  } cases[] = {
      {"a/b/link", "c", "a/b/c"},
      {"a/b/link", "./c//d/", "a/b/c/d"},
      {"a/b/link", "../c", "a/c"},
      {"a/b/link", "../..", ""},
      {"a/b/link", "../../..", std::nullopt},
      {"link", "..", std::nullopt},
      {"a/link", "/a", std::nullopt},
      {"a/link", "", std::nullopt},
      {"a/link", "c/../d", std::nullopt},
      {"a/link", "c/..", std::nullopt},
      {"a/link", "..\\c", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " -> " + c.target);
    EXPECT_EQ(c.place, ZipUtil::LinkTargetInArchive(c.entry, c.target));
  }
}

// The declared size is declaredSize when set, otherwise 3 + zeros. The honest entry holds "abc"
// plus 1 MiB of zeros, matching its declared 3 + 1048576. "holds more" declares 100 but holds
// about 10 MiB, and "holds less" declares 1000 but holds 3.
TEST(ZipUtilTest, EntriesMustHoldTheSizesTheyDeclare) {
  struct Case {
    const char* what;
    HandEntry entry;
    bool ok;
  } cases[] = {
      {"honest", {"f.bin", "abc", 1 << 20, std::nullopt, 0100644}, true},
      {"holds more", {"f.bin", "abc", 10 << 20, 100, 0100644}, false},
      {"holds less", {"f.bin", "abc", 0, 1000, 0100644}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path archive = tmp / "sizes.zip";
    ASSERT_TRUE(MakeHandArchive(archive, {{"first.txt", "first", 0, std::nullopt, 0100644}, c.entry}));
    std::vector<std::string> entries;
    EXPECT_EQ(c.ok, ZipUtil::UnZipFile(archive.string(), (tmp / "out").string(), entries));
    // For every case f.bin must exist afterwards, so file_size does not throw.
    const uint64_t declared = c.entry.declaredSize.value_or(3 + c.entry.zeros);
    // No more than a byte past the declared size reached the disk.
    EXPECT_LE(fs::file_size(tmp / "out" / "f.bin"), declared + 1);
    if (c.ok) {
      EXPECT_EQ(declared, fs::file_size(tmp / "out" / "f.bin"));
    }
  }
}

// The file data totals 1200 bytes (600 + 600). A cap of 1199 is refused before anything is
// written, and the folder stays empty.
TEST(ZipUtilTest, TheUnpackedTotalHasACap) {
  TempDir tmp;
  const fs::path archive = tmp / "total.zip";
  ASSERT_TRUE(MakeArchive(archive, {{"d/", "", 040755},
                                    {"d/a", std::string(600, 'a'), 0100600},
                                    {"d/b", std::string(600, 'b')}}));
  std::vector<ZipUtil::Unpacked> entries;
  EXPECT_FALSE(ZipUtil::UnZipFile(archive.string(), (tmp / "small").string(), 1199, entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(TreeOf(tmp / "small").empty());

  // At the cap, and with the modes the archive gives (none for "d/b").
  ASSERT_TRUE(ZipUtil::UnZipFile(archive.string(), (tmp / "exact").string(), 1200, entries));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("d/", entries[0].name);
  EXPECT_EQ(040755u, entries[0].unixMode);
  EXPECT_EQ("d/a", entries[1].name);
  EXPECT_EQ(0100600u, entries[1].unixMode);
  EXPECT_EQ("d/b", entries[2].name);
  EXPECT_EQ(0u, entries[2].unixMode & 0777);
  EXPECT_EQ(std::string(600, 'b'), ReadFile(tmp / "exact" / "d" / "b"));
}

// The archive is checked whole before the visitor sees any entry. The visitor gets each Entry and
// a WriteData that writes a file entry's data into a given descriptor.
TEST(ZipUtilTest, AnArchiveInMemoryIsCheckedWholeThenHandedOutEntryByEntry) {
  TempDir tmp;
  const fs::path archive = tmp / "walk.zip";
  ASSERT_TRUE(MakeArchive(archive, {{"d/", "", 040755},
                                    {"d/a", "alpha", 0100600},
                                    {"d/l", "a", 0120777},
                                    {"hostile/../../x", "x", 0100644}}));
  const fs::path sound = tmp / "sound.zip";
  ASSERT_TRUE(MakeArchive(sound, {{"d/", "", 040755},
                                  {"d/a", "alpha", 0100600},
                                  {"d/l", "a", 0120777},
                                  {"d/b", std::string(70000, 'b')}}));
  struct Seen {
    std::string name;
    ZipUtil::Entry::Kind kind;
    uint32_t mode;
    std::string linkTarget;
    std::string data;
  };
  // For a file entry, the data is written into tmp/data, then read back and recorded with the
  // entry's name, kind, mode and link target.
  auto walk = [&](const fs::path& path, uint64_t cap, std::vector<Seen>& seen) {
    const std::string bytes = ReadFile(path);
    return ZipUtil::ForEachEntry(
        bytes.data(), bytes.size(), cap,
        [&](const ZipUtil::Entry& entry, const ZipUtil::WriteData& writeData) {
          std::string data;
          if (entry.kind == ZipUtil::Entry::Kind::kFile) {
            const fs::path out = tmp / "data";
            korvel::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
            if (!writeData(fd.get())) return false;
            data = ReadFile(out);
          }
          seen.push_back({entry.name, entry.kind, entry.unixMode, entry.linkTarget, data});
          return true;
        });
  };
  using Kind = ZipUtil::Entry::Kind;
  std::vector<Seen> seen;
  // Refused before anything is handed out: a bad name, or over the cap.
  EXPECT_FALSE(walk(archive, UINT64_MAX, seen));
  // The cap counts link targets too: 5 bytes of "alpha", 1 of the target "a" and 70000 of "b" make
  // 70006. So 70005 is refused and 70006 passes.
  EXPECT_FALSE(walk(sound, 70005, seen));
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(walk(sound, 70006, seen));
  // Entries come in archive order. The 70000-byte file arrives whole through writeData.
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("d/", seen[0].name);
  EXPECT_EQ(Kind::kFolder, seen[0].kind);
  EXPECT_EQ("d/a", seen[1].name);
  EXPECT_EQ(Kind::kFile, seen[1].kind);
  EXPECT_EQ(0100600u, seen[1].mode);
  EXPECT_EQ("alpha", seen[1].data);
  EXPECT_EQ(Kind::kLink, seen[2].kind);
  EXPECT_EQ("a", seen[2].linkTarget);
  EXPECT_EQ(std::string(70000, 'b'), seen[3].data);

  // A visitor that answers false ends the walk.
  int visits = 0;
  const std::string bytes = ReadFile(sound);
  // The visitor answers true, then false on the second visit. The walk stops there, with 2 visits,
  // and ForEachEntry answers false.
  EXPECT_FALSE(ZipUtil::ForEachEntry(bytes.data(), bytes.size(), UINT64_MAX,
                                     [&](const ZipUtil::Entry&, const ZipUtil::WriteData&) {
                                       return ++visits < 2;
                                     }));
  EXPECT_EQ(2, visits);
  // Bytes that are not an archive fail before any visit.
  EXPECT_FALSE(ZipUtil::ForEachEntry("not an archive", 14, UINT64_MAX,
                                     [](const ZipUtil::Entry&, const ZipUtil::WriteData&) {
                                       return true;
                                     }));
}

// The destination already holds a link to a folder outside and a link to a file outside. Unpacking
// must refuse to write through either, leaving the outside untouched. The same entries vector is
// reused for both calls.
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

// Junk bytes and a missing archive both fail, and in neither case is the destination folder
// created.
TEST(ZipUtilTest, UnreadableArchivesFail) {
  TempDir tmp;
  WriteFile(tmp / "junk.zip", "this is not a zip archive at all");
  std::vector<std::string> entries;
  EXPECT_FALSE(ZipUtil::UnZipFile((tmp / "junk.zip").string(), (tmp / "o").string(), entries));
  EXPECT_FALSE(ZipUtil::UnZipFile((tmp / "missing.zip").string(), (tmp / "o").string(), entries));
  EXPECT_FALSE(fs::exists(tmp / "o"));
}

}  // namespace
