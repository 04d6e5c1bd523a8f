/*
 * Tests FileUtil against real files in temporary folders. It covers path lookups, file queries,
 * saves, copies, deletions, folder creation and removal, and handing paths to an external opener.
 * Paths go in as wide strings built by W, and wide results come back as UTF-8 through U for
 * comparison with fs::path strings. ScopedEnv sets an environment variable for one scope; it
 * steers ProcessPath, the XDG folders, and the script OpenFile and OpenFolder run. ForEachWriter
 * hands its body a NewContent, whose WriteTo writes fixed bytes to a path and answers 0 or an
 * errno value.
 */
#include "korvel/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "korvel/StringUtil.h"

namespace {

using namespace korvel_test;

std::string U(const std::wstring& w) { return StringUtil::ToUTF8Str(w); }

// ProcessPath fills an out-parameter, which this converts to UTF-8 for comparison.
std::string ProcessPathUtf8() {
  std::wstring out;
  FileUtil::ProcessPath(out);
  return U(out);
}

// Keeps the permission, setuid, setgid and sticky bits. The stat result is not checked, so a
// missing path gives 0 from the zeroed struct.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// ---- paths ----

TEST(FileUtilPathTest, AssembledBuildLayout) {
  // With the override unset, the answers come from where this test program sits in the built
  // application folder. The library must also be present in its Frameworks folder.
  ScopedEnv no_override("KORVEL_PROCESS_PATH", std::nullopt);
  const std::string app = PONTIS_TEST_APP_DIR;
  EXPECT_EQ(ProcessPathUtf8(), app + "/Contents/");
  EXPECT_EQ(U(FileUtil::AppPath()), app);
  EXPECT_EQ(FileUtil::GetFrameworkPath(), app + "/Contents/Frameworks");
  EXPECT_TRUE(fs::exists(FileUtil::GetFrameworkPath() + "/libkorvel.so"));
}

TEST(FileUtilPathTest, EnvironmentOverride) {
  // ProcessPath always ends in a slash and gains one if it lacks it; the framework path is the
  // process path plus "Frameworks". AppPath is the folder above the outermost Contents, so a
  // nested helper bundle names the outer folder. That folder's name need not end in ".app". With
  // no Contents at all, "/opt/tool/" gives its parent "/opt".
  struct Case {
    const char* process;
    const char* want_process;
    const char* want_app;
  } cases[] = {
      {"/a/Orvanta.app/Contents/", "/a/Orvanta.app/Contents/", "/a/Orvanta.app"},
      {"/a/Orvanta.app/Contents", "/a/Orvanta.app/Contents/", "/a/Orvanta.app"},
      {"/a/Orvanta.app/Contents/Frameworks/OrvantaRender.app/Contents/",
       "/a/Orvanta.app/Contents/Frameworks/OrvantaRender.app/Contents/", "/a/Orvanta.app"},
      {"/opt/tool/", "/opt/tool/", "/opt"},
      // The application's folder may have any name.
      {"/a/Renamed/Contents/Frameworks/OrvantaRender.app/Contents/",
       "/a/Renamed/Contents/Frameworks/OrvantaRender.app/Contents/", "/a/Renamed"},
      {"/a/Other.app/Contents/Frameworks/Helper/Contents/",
       "/a/Other.app/Contents/Frameworks/Helper/Contents/", "/a/Other.app"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("KORVEL_PROCESS_PATH", std::string(c.process));
    EXPECT_EQ(ProcessPathUtf8(), c.want_process);
    EXPECT_EQ(U(FileUtil::AppPath()), c.want_app) << c.process;
    EXPECT_EQ(FileUtil::GetFrameworkPath(), std::string(c.want_process) + "Frameworks");
  }
}

// Runs the probe program from a copy of the application layout: once as the
// main application and once from the helper bundle, whose Frameworks folder
// holds links to the real libraries. Both name the same application, whatever
// its folder is called.
class FileUtilLayoutTest : public ::testing::TestWithParam<const char*> {};

// One parameter is a folder name with a space, which the paths must carry through unchanged.
INSTANTIATE_TEST_SUITE_P(AppFolders, FileUtilLayoutTest,
                         ::testing::Values("Orvanta.app", "Renamed copy"));

TEST_P(FileUtilLayoutTest, MainAndHelperBundleLayouts) {
  ScopedEnv no_override("KORVEL_PROCESS_PATH", std::nullopt);
  TempDir tmp;
  const fs::path app = tmp / GetParam();
  const fs::path frameworks = app / "Contents" / "Frameworks";
  const fs::path helper = frameworks / "OrvantaRender.app" / "Contents";
  // Builds Contents/MacOS, with the real libraries copied into Contents/Frameworks. A helper
  // bundle sits inside that Frameworks folder, and its own Frameworks folder holds links
  // "../../../name". Seen from the helper's Frameworks, ../../.. is the outer Frameworks folder.
  fs::create_directories(app / "Contents" / "MacOS");
  fs::create_directories(helper / "MacOS");
  fs::create_directories(helper / "Frameworks");
  for (const char* lib : {KORVEL_LIB_PATH, SARN_LIB_PATH}) {
    std::string name = fs::path(lib).filename();
    fs::copy_file(lib, frameworks / name);
    fs::create_symlink(fs::path("../../..") / name, helper / "Frameworks" / name);
  }
  fs::copy_file(KORVEL_PROBE_PATH, app / "Contents" / "MacOS" / "probe");
  fs::copy_file(KORVEL_PROBE_PATH, helper / "MacOS" / "probe");

  // popen runs through the shell; single quotes keep a name with a space as one word. Each output
  // line is collected without its newline.
  auto run = [](const fs::path& exe) {
    std::vector<std::string> lines;
    FILE* out = popen(("'" + exe.string() + "'").c_str(), "r");
    if (!out) return lines;
    char buf[4096];
    while (fgets(buf, sizeof(buf), out)) {
      std::string line = buf;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    pclose(out);
    return lines;
  };

  auto main_lines = run(app / "Contents" / "MacOS" / "probe");
  // The probe prints three lines: the process path, the application path and the framework path.
  ASSERT_EQ(main_lines.size(), 3u);
  EXPECT_EQ(main_lines[0], (app / "Contents").string() + "/");
  EXPECT_EQ(main_lines[1], app.string());
  EXPECT_EQ(main_lines[2], frameworks.string());

  auto helper_lines = run(helper / "MacOS" / "probe");
  ASSERT_EQ(helper_lines.size(), 3u);
  EXPECT_EQ(helper_lines[0], helper.string() + "/");
  // The helper reports its own Contents and Frameworks but the outer folder as its application.
  EXPECT_EQ(helper_lines[1], app.string());
  EXPECT_EQ(helper_lines[2], (helper / "Frameworks").string());
}

TEST(FileUtilPathTest, XdgFolders) {
  TempDir tmp;
  const std::string home = (tmp / "home").string();
  ScopedEnv home_env("HOME", home);
  {
    // An absolute XDG_DATA_HOME is used with its trailing slash dropped, and XDG_DOCUMENTS_DIR is
    // used as given. When either is unset, the answer falls back to HOME/.local/share or
    // HOME/Documents.
    ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string() + "/");
    ScopedEnv docs("XDG_DOCUMENTS_DIR", (tmp / "docs").string());
    EXPECT_EQ(U(FileUtil::GetAppDataPath()), (tmp / "data").string());
    EXPECT_EQ(U(FileUtil::GetDocumentPath()), (tmp / "docs").string());
  }
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(U(FileUtil::GetAppDataPath()), home + "/.local/share");
    EXPECT_EQ(U(FileUtil::GetDocumentPath()), home + "/Documents");
  }
  {
    // A relative XDG value is ignored.
    ScopedEnv data("XDG_DATA_HOME", std::string("relative/data"));
    EXPECT_EQ(U(FileUtil::GetAppDataPath()), home + "/.local/share");
  }
}

// ---- queries ----

TEST(FileUtilTest, ExistenceAndSize) {
  TempDir tmp;
  WriteFile(tmp / "file", "12345");
  WriteFile(tmp / "empty", "");
  fs::create_directory(tmp / "dir");
  fs::create_symlink(tmp / "file", tmp / "link");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");

  // FileExist is true only for an existing file, not for a folder. Links are followed, so a
  // dangling link counts as missing. GetFileSize gives -1 for anything that is not an existing
  // file, and 0 for an empty one.
  struct Case {
    std::wstring path;
    bool exists;
    bool folder;
    int64_t size;
  } cases[] = {
      {W(tmp / "file"), true, false, 5},
      {W(tmp / "empty"), true, false, 0},
      {W(tmp / "dir"), false, true, -1},
      {W(tmp / "link"), true, false, 5},
      {W(tmp / "dangling"), false, false, -1},
      {W(tmp / "missing"), false, false, -1},
      {L"", false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U(c.path));
    EXPECT_EQ(FileUtil::FileExist(c.path), c.exists);
    EXPECT_EQ(FileUtil::IsFolder(c.path), c.folder);
    EXPECT_EQ(FileUtil::GetFileSize(c.path), c.size);
  }
}

TEST(FileUtilTest, NonAsciiNames) {
  TempDir tmp;
  // The wide name is stored on disk as its UTF-8 bytes, which the fs::exists check spells out.
  std::wstring name = W(tmp.path()) + L"/r\u00E9sum\u00E9 \u4E2D.txt";
  ASSERT_EQ(FileUtil::SaveFile(name, "x"), 0);
  EXPECT_TRUE(fs::exists(tmp / "r\xC3\xA9sum\xC3\xA9 \xE4\xB8\xAD.txt"));
  EXPECT_TRUE(FileUtil::FileExist(name));
}

// ---- writing ----

TEST(FileUtilTest, SaveFileWritesAndReplaces) {
  TempDir tmp;
  const fs::path file = tmp / "out.bin";
  // The length is given explicitly because the embedded NUL would otherwise end the string at one
  // byte.
  const std::string bytes("a\0b\xff", 4);
  ASSERT_EQ(FileUtil::SaveFile(W(file), bytes), 0);
  EXPECT_EQ(ReadFile(file), bytes);

  // A replaced file keeps the mode set here, and writing an empty string leaves a file of size
  // zero.
  chmod(file.c_str(), 0640);
  ASSERT_EQ(FileUtil::SaveFile(W(file), "shorter"), 0);
  EXPECT_EQ(ReadFile(file), "shorter");
  EXPECT_EQ(ModeOf(file), 0640u);  // an existing file keeps its mode
  ASSERT_EQ(FileUtil::SaveFile(W(file), ""), 0);
  EXPECT_EQ(fs::file_size(file), 0u);

  // Failures answer errno values: ENOENT for a missing folder, EISDIR for a folder, EINVAL for an
  // empty path. The listing then shows that no file of a failed or finished save was left behind.
  EXPECT_EQ(FileUtil::SaveFile(W(tmp / "no" / "such" / "dir"), "x"), ENOENT);
  fs::create_directory(tmp / "adir");
  EXPECT_EQ(FileUtil::SaveFile(W(tmp / "adir"), "x"), EISDIR);
  EXPECT_EQ(FileUtil::SaveFile(L"", "x"), EINVAL);
  EXPECT_EQ(Listing(tmp.path()), (std::vector<std::string>{"adir", "out.bin"}));
}

TEST(FileUtilTest, CopyFile) {
  TempDir tmp;
  const fs::path src = tmp / "src.sh";
  const std::string bytes(200000, 'z');
  WriteFile(src, bytes);
  // The copy must carry mode 0750 as well as all 200000 bytes.
  chmod(src.c_str(), 0750);

  ASSERT_EQ(FileUtil::CopyFileEX(W(src), W(tmp / "dst.sh")), 0);
  EXPECT_EQ(ReadFile(tmp / "dst.sh"), bytes);
  EXPECT_EQ(ModeOf(tmp / "dst.sh"), 0750u);

  // Over an existing file, and onto itself.
  WriteFile(tmp / "other", "old content that is longer than new");
  WriteFile(tmp / "small", "new");
  // Copying a short file over a longer one leaves only the new bytes, and copying a file onto
  // itself leaves its content whole.
  ASSERT_EQ(FileUtil::CopyFileEX(W(tmp / "small"), W(tmp / "other")), 0);
  EXPECT_EQ(ReadFile(tmp / "other"), "new");
  ASSERT_EQ(FileUtil::CopyFileEX(W(src), W(src)), 0);
  EXPECT_EQ(ReadFile(src), bytes);

  // Errors cover a missing source, a folder as the target, a folder as the source, and a target in
  // a missing folder. Afterwards the listing must hold nothing new.
  EXPECT_EQ(FileUtil::CopyFileEX(W(tmp / "missing"), W(tmp / "x")), ENOENT);
  fs::create_directory(tmp / "dir");
  EXPECT_EQ(FileUtil::CopyFileEX(W(src), W(tmp / "dir")), EISDIR);
  EXPECT_EQ(FileUtil::CopyFileEX(W(tmp / "dir"), W(tmp / "x")), EISDIR);
  EXPECT_EQ(FileUtil::CopyFileEX(W(src), W(tmp / "no" / "x")), ENOENT);
  EXPECT_EQ(Listing(tmp.path()),
            (std::vector<std::string>{"dir", "dst.sh", "other", "small", "src.sh"}));
}

TEST(FileUtilTest, CopyingFromAPipeIsRefusedWithoutWaiting) {
  TempDir tmp;
  const fs::path pipe = tmp / "pipe";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  int result = 0;
  // The source is a FIFO with no writer; the copy must refuse it with EINVAL and not create the
  // target.
  EXPECT_TRUE(ReturnsWithoutAWriter(
      pipe, [&] { result = FileUtil::CopyFileEX(W(pipe), W(tmp / "copy")); }));
  EXPECT_EQ(EINVAL, result);
  EXPECT_FALSE(fs::exists(tmp / "copy"));
}

// A link stays a link: the file it leads to gets the new content, or is made.
TEST(FileUtilTest, WritingThroughALinkWritesTheFileItLeadsTo) {
  ForEachWriter("new", [](const TempDir& tmp, const NewContent& content) {
    // The links are absolute, relative, a link to a link (chain), and one to a missing file.
    // Writing through the first three rewrites files/file, and writing through the dangling one
    // creates files/made. The links stay links, and the relative link keeps its own text.
    fs::create_directories(tmp / "links");
    fs::create_directories(tmp / "files");
    WriteFile(tmp / "files" / "file", "old content");
    fs::create_symlink(tmp / "files" / "file", tmp / "links" / "absolute");
    fs::create_symlink("../files/file", tmp / "links" / "relative");
    fs::create_symlink("relative", tmp / "links" / "chain");
    fs::create_symlink("../files/made", tmp / "links" / "dangling");
    for (const char* link : {"absolute", "relative", "chain"}) {
      SCOPED_TRACE(link);
      // The old content is restored before each link, so every write shows its own effect.
      WriteFile(tmp / "files" / "file", "old content");
      ASSERT_EQ(0, content.WriteTo(tmp / "links" / link));
      EXPECT_EQ("new", ReadFile(tmp / "files" / "file"));
    }
    ASSERT_EQ(0, content.WriteTo(tmp / "links" / "dangling"));
    EXPECT_EQ("new", ReadFile(tmp / "files" / "made"));
    EXPECT_EQ((std::vector<std::string>{"absolute", "chain", "dangling", "relative"}),
              Listing(tmp / "links"));
    for (const auto& entry : fs::directory_iterator(tmp / "links"))
      EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
    EXPECT_EQ((std::vector<std::string>{"file", "made"}), Listing(tmp / "files"));
    EXPECT_EQ("../files/file", fs::read_symlink(tmp / "links" / "relative").string());
  });
}

TEST(FileUtilTest, WhatIsNotARegularFileIsNotReplaced) {
  ForEachWriter("new", [](const TempDir& tmp, const NewContent& content) {
    fs::create_directory(tmp / "dir");
    WriteFile(tmp / "file", "old");
    ASSERT_EQ(0, mkfifo((tmp / "fifo").c_str(), 0600));
    fs::create_symlink("loop-b", tmp / "loop-a");
    fs::create_symlink("loop-a", tmp / "loop-b");
    fs::create_symlink("dir", tmp / "to-dir");
    fs::create_symlink("fifo", tmp / "to-fifo");
    // A trailing slash names a folder: "missing/" answers EISDIR and "file/" answers ENOTDIR. A
    // FIFO answers EINVAL whether named directly or through a link. A link loop gives ELOOP, and a
    // missing parent gives ENOENT. Afterwards no entry is added or replaced.
    struct Case {
      std::string path;
      int answer;
    } cases[] = {
        {"dir", EISDIR},         {"dir/", EISDIR},     {"to-dir", EISDIR},
        {"missing/", EISDIR},    {"file/", ENOTDIR},   {"fifo", EINVAL},
        {"to-fifo", EINVAL},     {"loop-a", ELOOP},    {"missing/file", ENOENT},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(c.answer, content.WriteTo(tmp.path().string() + "/" + c.path));
    }
    EXPECT_EQ((std::vector<std::string>{"dir", "fifo", "file", "loop-a", "loop-b", "to-dir",
                                        "to-fifo"}),
              Listing(tmp.path()));
    EXPECT_TRUE(fs::is_fifo(tmp / "fifo"));
    EXPECT_EQ("old", ReadFile(tmp / "file"));
  });
}

// The new content is a new file under the name: the target's other hard
// links keep the old content.
TEST(FileUtilTest, AHardLinkedTargetsOtherNamesKeepTheOldContent) {
  ForEachWriter("new", [](const TempDir& tmp, const NewContent& content) {
    WriteFile(tmp / "file", "old");
    fs::create_hard_link(tmp / "file", tmp / "other-name");
    // The other name still shows "old", which proves the target's name now points at a new file
    // and the old one was not rewritten in place.
    ASSERT_EQ(0, content.WriteTo(tmp / "file"));
    EXPECT_EQ("new", ReadFile(tmp / "file"));
    EXPECT_EQ("old", ReadFile(tmp / "other-name"));
  });
}

// The temporary name does not grow with the target's: every name the file
// system takes (255 bytes) can be written, anew and over an existing file.
TEST(FileUtilTest, NamesOfEveryLengthCanBeSavedAndCopied) {
  // 250 letters plus ".data" give 255 bytes. The accented name counts bytes, not characters: 127 ×
  // 2 + 1 = 255. Adding "x" makes 256 bytes, which must answer ENAMETOOLONG.
  const std::string longest = std::string(250, 'n') + ".data";
  // 127 two-byte characters and one more byte.
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  accented += "x";
  ASSERT_EQ(255u, longest.size());
  ASSERT_EQ(255u, accented.size());
  for (const std::string& name : {longest, accented}) {
    ForEachWriter("first", [&name](const TempDir& tmp, const NewContent& first) {
      ASSERT_EQ(0, first.WriteTo(tmp / name));
      EXPECT_EQ("first", ReadFile(tmp / name));
      TempDir scratch;
      // A second NewContent with the same writer takes its source from a separate scratch folder,
      // so the listing of tmp holds only the target.
      const NewContent second(first.writer(), "second", scratch.path());
      ASSERT_EQ(0, second.WriteTo(tmp / name));
      EXPECT_EQ("second", ReadFile(tmp / name));
      EXPECT_EQ(std::vector<std::string>{name}, Listing(tmp.path()));
      EXPECT_EQ(ENAMETOOLONG, first.WriteTo(tmp / (name + "x")));
    });
  }
  // A long name as the copy's source too.
  TempDir tmp;
  WriteFile(tmp / longest, "source");
  // The copy goes between two 255-byte names, showing the copy path takes a long source as well as
  // a long target.
  ASSERT_EQ(0, FileUtil::CopyFileEX(W(tmp / longest), W(tmp / accented)));
  EXPECT_EQ("source", ReadFile(tmp / accented));
}

// What a killed save left (see SaveFile) goes with the next save into the
// folder, whatever process's number its name carries; a file that a live
// writer holds locked, and every file that is not a save's, stay.
TEST(FileUtilTest, TheNextSaveClearsWhatKilledSavesLeft) {
  ForEachWriter("new", [](const TempDir& tmp, const NewContent& content) {
    // The leftovers are named prefix-PID-counter: one for this process, one for a pid beyond any
    // live one, and one for pid 0. All three must go with the next save.
    const std::string mine = ".korvel-save-" + std::to_string(getpid()) + "-7";
    const std::string left[] = {mine, ".korvel-save-4000000000-1", ".korvel-save-0-0"};
    for (const std::string& name : left) WriteFile(tmp / name, "partial");
    // Being written: locked through a description of its own, as a writer in
    // another process or thread holds it.
    WriteFile(tmp / ".korvel-save-12-3", "being written");
    const int writing = ::open((tmp / ".korvel-save-12-3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, writing);
    // The lock is held through this descriptor until it is closed further down, and the save must
    // leave that file in place.
    ASSERT_EQ(0, flock(writing, LOCK_EX));
    // Not a save's, or not a file.
    const std::string kept[] = {"notes.txt",          "notes.txt.korvel-12-3", ".korvel-save-12-3x",
                                ".korvel-save-12",    ".korvel-save--3",       ".korvel-save-a-1",
                                ".korvel-save-1-2-3", "korvel-save-1-2"};
    for (const std::string& name : kept) WriteFile(tmp / name, "user's");
    // A link, a folder and a file with a second hard link also carry save-like names, and all of
    // them must stay.
    fs::create_symlink(tmp / "notes.txt", tmp / ".korvel-save-13-1");
    fs::create_directory(tmp / ".korvel-save-14-1");
    WriteFile(tmp / ".korvel-save-15-1", "linked");
    fs::create_hard_link(tmp / ".korvel-save-15-1", tmp / "second-name");

    ASSERT_EQ(0, content.WriteTo(tmp / "target"));
    std::vector<std::string> expected(std::begin(kept), std::end(kept));
    // The expected listing is everything kept plus the locked file, the link, the folder, the
    // hard-linked pair and the saved target; only the three leftovers are gone.
    for (const char* name : {".korvel-save-12-3", ".korvel-save-13-1", ".korvel-save-14-1",
                             ".korvel-save-15-1", "second-name", "target"}) {
      expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Listing(tmp.path()));
    for (const std::string& name : kept) EXPECT_EQ("user's", ReadFile(tmp / name));

    // Its writer gone, the next save clears it.
    ::close(writing);
    ASSERT_EQ(0, content.WriteTo(tmp / "target"));
    // Now only the formerly locked file leaves the expected listing.
    expected.erase(std::find(expected.begin(), expected.end(), ".korvel-save-12-3"));
    EXPECT_EQ(expected, Listing(tmp.path()));
  });
}

TEST(FileUtilTest, DeleteFile) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  WriteFile(tmp / "target", "keep");
  fs::create_symlink(tmp / "target", tmp / "link");
  fs::create_directory(tmp / "dir");

  // A file is removed, and removing it again answers ENOENT. A link is removed without touching
  // its target. A folder is refused with EISDIR and left standing.
  EXPECT_EQ(FileUtil::DeleteFileEx(W(tmp / "file")), 0);
  EXPECT_FALSE(fs::exists(tmp / "file"));
  EXPECT_EQ(FileUtil::DeleteFileEx(W(tmp / "file")), ENOENT);
  EXPECT_EQ(FileUtil::DeleteFileEx(W(tmp / "link")), 0);
  EXPECT_FALSE(fs::is_symlink(tmp / "link"));
  EXPECT_EQ(ReadFile(tmp / "target"), "keep");
  EXPECT_EQ(FileUtil::DeleteFileEx(W(tmp / "dir")), EISDIR);
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));
}

// ---- folders ----

TEST(FileUtilTest, CreateFolders) {
  TempDir tmp;
  // CreateFolder makes one level and treats an existing folder as success. With a missing parent
  // it answers false and creates nothing.
  EXPECT_TRUE(FileUtil::CreateFolder(W(tmp / "one")));
  EXPECT_TRUE(fs::is_directory(tmp / "one"));
  EXPECT_TRUE(FileUtil::CreateFolder(W(tmp / "one")));  // already there
  EXPECT_FALSE(FileUtil::CreateFolder(W(tmp / "a" / "b")));  // one level only
  EXPECT_FALSE(fs::exists(tmp / "a"));

  EXPECT_TRUE(FileUtil::CreateFolderRecursively(W(tmp / "a" / "b" / "c")));
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));
  // Creating folders recursively over folders that already exist, given with a trailing slash,
  // still succeeds.
  EXPECT_TRUE(FileUtil::CreateFolderRecursively(W(tmp / "a" / "b" / "c") + L"/"));

  WriteFile(tmp / "file", "x");
  // A file in the way fails both forms, and so does an empty path.
  EXPECT_FALSE(FileUtil::CreateFolder(W(tmp / "file")));
  EXPECT_FALSE(FileUtil::CreateFolderRecursively(W(tmp / "file" / "sub")));
  EXPECT_FALSE(FileUtil::CreateFolder(L""));
  EXPECT_FALSE(FileUtil::CreateFolderRecursively(L""));
}

TEST(FileUtilTest, RemoveFolderNeverFollowsLinks) {
  TempDir tmp;
  // Outside the tree: must survive.
  fs::create_directories(tmp / "outside" / "deep");
  WriteFile(tmp / "outside" / "deep" / "precious", "keep");
  WriteFile(tmp / "outside-file", "keep");

  const fs::path tree = tmp / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  WriteFile(tree / "top", "1");
  WriteFile(tree / "a" / "b" / "c" / "leaf", "2");
  // Inside the tree there is a folder link, a file link and a dangling link. Removal must delete
  // them as links and never descend into or delete what they point at.
  fs::create_directory_symlink(tmp / "outside", tree / "a" / "dirlink");
  fs::create_symlink(tmp / "outside-file", tree / "a" / "b" / "filelink");
  fs::create_symlink(tmp / "nowhere", tree / "dangling");
  chmod((tree / "a" / "b").c_str(), 0500);  // read-only folder: root may still empty it

  EXPECT_TRUE(FileUtil::RemoveFolder(W(tree)));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ReadFile(tmp / "outside" / "deep" / "precious"), "keep");
  EXPECT_EQ(ReadFile(tmp / "outside-file"), "keep");

  // A link given as the folder itself is refused.
  fs::create_directory_symlink(tmp / "outside", tmp / "top-link");
  // A link given as the folder itself is refused. A missing folder counts as removed, while a
  // regular file and an empty path answer false, and the file stays.
  EXPECT_FALSE(FileUtil::RemoveFolder(W(tmp / "top-link")));
  EXPECT_EQ(ReadFile(tmp / "outside" / "deep" / "precious"), "keep");

  EXPECT_TRUE(FileUtil::RemoveFolder(W(tmp / "missing")));
  EXPECT_FALSE(FileUtil::RemoveFolder(W(tmp / "outside-file")));
  EXPECT_TRUE(fs::exists(tmp / "outside-file"));
  EXPECT_FALSE(FileUtil::RemoveFolder(L""));
}

// ---- opening ----

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opener_ = tmp_ / "opener.sh";
    record_ = tmp_ / "record";
    // Records its arguments, one per line.
    WriteFile(opener_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                           record_.string() + ".tmp'\nmv '" + record_.string() + ".tmp' '" +
                           record_.string() + "'\n");
    chmod(opener_.c_str(), 0755);
    // Held by unique_ptr so the variable stays set for the whole fixture and is restored when the
    // fixture is destroyed.
    env_ = std::make_unique<ScopedEnv>("KORVEL_OPENER", opener_.string());
  }

  // Waits for the opener to record its arguments.
  std::string Recorded() {
    // Polls at most 500 × 10 ms, five seconds in all. If the file never appears, ReadFile then
    // reads a missing path.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(record_);
  }

  TempDir tmp_;
  fs::path opener_;
  fs::path record_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(OpenTest, OpenFileHandsExactPathToOpener) {
  // Characters a shell would act on must arrive untouched.
  const fs::path file = tmp_ / "a b'$(touch pwned);`x`.txt";
  WriteFile(file, "x");
  ASSERT_EQ(FileUtil::OpenFile(W(file)), 0);
  EXPECT_EQ(Recorded(), file.string() + "\n");
  EXPECT_FALSE(fs::exists(tmp_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenTest, OpenFolderHandsPathToOpener) {
  fs::create_directory(tmp_ / "folder");
  ASSERT_EQ(FileUtil::OpenFolder(W(tmp_ / "folder")), 0);
  EXPECT_EQ(Recorded(), (tmp_ / "folder").string() + "\n");
}

TEST_F(OpenTest, WrongKindsAndMissingPathsAreRefused) {
  fs::create_directory(tmp_ / "folder");
  WriteFile(tmp_ / "file", "x");
  // Kind checks happen before the opener runs: a folder to OpenFile gives EISDIR, a file to
  // OpenFolder gives ENOTDIR, a missing path gives ENOENT and an empty path gives EINVAL.
  EXPECT_EQ(FileUtil::OpenFile(W(tmp_ / "folder")), EISDIR);
  EXPECT_EQ(FileUtil::OpenFolder(W(tmp_ / "file")), ENOTDIR);
  EXPECT_EQ(FileUtil::OpenFile(W(tmp_ / "missing")), ENOENT);
  EXPECT_EQ(FileUtil::OpenFolder(W(tmp_ / "missing")), ENOENT);
  EXPECT_EQ(FileUtil::OpenFile(L""), EINVAL);
  // The pause gives any opener that did start time to write its record, so the absence check below
  // means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record_));  // the opener never ran
}

TEST_F(OpenTest, MissingOpenerIsReported) {
  WriteFile(tmp_ / "file", "x");
  // This inner ScopedEnv overrides the fixture's for this scope only. Only a nonzero answer is
  // required, not a particular errno value.
  ScopedEnv env("KORVEL_OPENER", (tmp_ / "no-such-opener").string());
  EXPECT_NE(FileUtil::OpenFile(W(tmp_ / "file")), 0);
}

}  // namespace
