// NSFileManager on real files in a scratch folder, and NSError.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "macos/Foundation.h"
#include "macos/Testing.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder under the system temporary directory. The fixture records the live
// object count before the test body runs and expects the same count afterwards, so every object
// the body creates must be released exactly once by then.
class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "macos-fm-XXXXXX").string();
    // mkdtemp writes the unique name over the trailing XXXXXX in place and creates the folder,
    // which is why it gets the string's writable buffer. A null result ends SetUp before dir_ is
    // set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Taken after the folder exists, so only objects created by the test body count against the
    // check in TearDown.
    start_ = macos_test::LiveObjectCount();
  }
  void TearDown() override {
    // Runs while the body's locals are already gone, so a kept or doubly released object shows up
    // as a difference in the count.
    EXPECT_EQ(macos_test::LiveObjectCount(), start_) << "leak or over-release";
    fs::remove_all(dir_);
  }

  std::string P(const std::string& relative) const { return (dir_ / relative).string(); }
  void Write(const std::string& relative, const std::string& text) const {
    // The temporary stream truncates any existing file, and binary mode writes embedded NUL bytes
    // unchanged.
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    // Returns the whole file, or an empty string when it cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  NSFileManager* fm() const { return NSFileManager::defaultManager(); }

  fs::path dir_;
  long start_ = 0;
};

// Every file error: Cocoa's domain and code, the POSIX error beneath, and a
// sentence naming the path.
void ExpectError(const NSPtr<NSError>& error, NSInteger code, int posix, const std::string& path) {
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
  EXPECT_EQ(error->code(), code);
  // Fatal because it is dereferenced below. A fatal assertion here returns only from this helper,
  // and the calling test carries on.
  ASSERT_NE(error->underlyingError(), nullptr);
  EXPECT_EQ(error->underlyingError()->domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(error->underlyingError()->code(), posix);
  // The full path text must appear, so callers pass the same P() string they gave the manager.
  // Another spelling of that path would not match.
  EXPECT_NE(std::string(error->localizedDescription()->UTF8String()).find(path), std::string::npos)
      << error->localizedDescription()->UTF8String();
}

TEST_F(FileManagerTest, RemovingATreeNeverFollowsItsLinks) {
  // Outside the tree: a folder and a file that links inside point to.
  fs::create_directories(dir_ / "outside/deep");
  Write("outside/keep.txt", "keep");
  Write("outside/deep/keep2.txt", "keep2");
  // The tree: nested folders, files, a link to each outside item, a link
  // inside the tree and a dangling link.
  fs::create_directories(dir_ / "tree/a/b/c");
  Write("tree/top.txt", "x");
  Write("tree/a/b/c/leaf.txt", "y");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/a/to-outside");
  fs::create_symlink(dir_ / "outside/keep.txt", dir_ / "tree/a/b/to-file");
  // Points back into the tree, so a walk that followed links would reach a/b a second time.
  fs::create_directory_symlink(dir_ / "tree/a/b", dir_ / "tree/loop");
  // A link whose target never exists: removal must delete it without resolving it.
  fs::create_symlink(dir_ / "nowhere", dir_ / "tree/dangling");

  NSPtr<NSError> error;
  // The trailing slash on the tree's own root must not stop removal.
  EXPECT_TRUE(fm()->removeItemAtPath(P("tree") + "/", &error));
  EXPECT_FALSE(error);
  // symlink_status, so that a leftover dangling link would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
  EXPECT_EQ(Read("outside/keep.txt"), "keep");
  EXPECT_EQ(Read("outside/deep/keep2.txt"), "keep2");
}

TEST_F(FileManagerTest, RemovingALinkRemovesOnlyTheLink) {
  fs::create_directories(dir_ / "target");
  Write("target/file", "kept");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  // A trailing '/' would name the folder behind the link to lstat: still
  // only the link goes.
  EXPECT_TRUE(fm()->removeItemAtPath(P("link") + "/", nullptr));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_EQ(Read("target/file"), "kept");

  Write("plain", "p");
  NSPtr<NSString> path = NSString::stringWithUTF8String(P("plain").c_str());
  // The same call through the NSString* overload.
  EXPECT_TRUE(fm()->removeItemAtPath(path.get(), nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "plain"));
}

TEST_F(FileManagerTest, RemovingWhatIsNotThereFails) {
  NSPtr<NSError> error;
  EXPECT_FALSE(fm()->removeItemAtPath(P("missing"), &error));
  // The error names the path that was asked for.
  ExpectError(error, NSFileNoSuchFileError, ENOENT, P("missing"));

  // Without an error pointer; with an empty or nil path.
  EXPECT_FALSE(fm()->removeItemAtPath(P("missing"), nullptr));
  EXPECT_FALSE(fm()->removeItemAtPath(std::string(), nullptr));
  // The cast picks the NSString* overload with a nil path.
  EXPECT_FALSE(fm()->removeItemAtPath(static_cast<const NSString*>(nullptr), nullptr));

  // A success leaves an earlier error alone.
  Write("there", "t");
  EXPECT_TRUE(fm()->removeItemAtPath(P("there"), &error));
  // error still holds the earlier failure: a success neither clears nor replaces it. This line
  // also relies on error being non-null.
  EXPECT_EQ(error->code(), NSFileNoSuchFileError);
}

TEST_F(FileManagerTest, FileExistsFollowsLinks) {
  fs::create_directories(dir_ / "folder");
  Write("file", "f");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "to-folder");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  struct Case {
    const char* name;
    BOOL exists;
    BOOL isDirectory;
  } cases[] = {
      {"folder", YES, YES}, {"file", YES, NO},   {"to-folder", YES, YES},
      {"dangling", NO, NO}, {"missing", NO, NO},
  };
  for (const Case& c : cases) {
    // The seed is the opposite of the expected answer, which proves the call writes the flag in
    // every case, NO included for dangling and missing paths.
    BOOL isDirectory = !c.isDirectory;
    EXPECT_EQ(fm()->fileExistsAtPath(P(c.name), &isDirectory), c.exists) << c.name;
    EXPECT_EQ(isDirectory, c.isDirectory) << c.name;
    // The overload without an out-parameter must give the same answer.
    EXPECT_EQ(fm()->fileExistsAtPath(P(c.name)), c.exists) << c.name;
  }
  EXPECT_FALSE(fm()->fileExistsAtPath(std::string()));
}

TEST_F(FileManagerTest, CreateDirectory) {
  Write("file", "f");
  fs::create_directories(dir_ / "exists");
  struct Case {
    const char* path;
    BOOL intermediates;
    BOOL ok;
    NSInteger code;
    int posix;
  } cases[] = {
      {"new", NO, YES, 0, 0},
      {"a/b/c", YES, YES, 0, 0},
      {"exists", YES, YES, 0, 0},
      {"exists", NO, NO, NSFileWriteFileExistsError, EEXIST},
      {"x/y", NO, NO, NSFileNoSuchFileError, ENOENT},
      {"file", YES, NO, NSFileWriteFileExistsError, EEXIST},
      {"file", NO, NO, NSFileWriteFileExistsError, EEXIST},
      {"file/sub", YES, NO, NSFileWriteFileExistsError, EEXIST},
  };
  // Cases run in order in one shared folder, so each sees what earlier ones made. For example, the
  // second "exists" case fails only because intermediates is NO. "file/sub" fails with EEXIST
  // because an intermediate component is a regular file.
  for (const Case& c : cases) {
    NSPtr<NSError> error;
    EXPECT_EQ(fm()->createDirectoryAtPath(P(c.path), c.intermediates, nullptr, &error), c.ok)
        << c.path;
    if (c.ok) {
      EXPECT_FALSE(error) << c.path;
      EXPECT_TRUE(fs::is_directory(dir_ / c.path)) << c.path;
    } else {
      ASSERT_TRUE(error) << c.path;
      EXPECT_EQ(error->code(), c.code) << c.path;
      // Dereferenced without a check, so every failing case must carry a POSIX cause.
      EXPECT_EQ(error->underlyingError()->code(), c.posix) << c.path;
    }
  }

  // Permissions given are set exactly, on every folder made.
  NSFileAttributes attributes;
  attributes.posixPermissions = 0751;
  EXPECT_TRUE(fm()->createDirectoryAtPath(P("p/q"), YES, &attributes, nullptr));
  // Both the intermediate folder and the final one must carry 0751 (rwx for the owner, r-x for the
  // group, x for others).
  for (const char* made : {"p", "p/q"}) {
    auto a = fm()->attributesOfItemAtPath(P(made), nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->posixPermissions, 0751u) << made;
  }
}

TEST_F(FileManagerTest, ContentsOfDirectoryAreSortedNames) {
  fs::create_directories(dir_ / "list/sub");
  Write("list/b", "");
  Write("list/A", "");
  Write("list/.hidden", "");
  fs::create_symlink(dir_ / "nowhere", dir_ / "list/link");
  NSPtr<NSError> error;
  EXPECT_EQ(fm()->contentsOfDirectoryAtPath(P("list"), &error),
            (std::vector<std::string>{".hidden", "A", "b", "link", "sub"}));
  EXPECT_FALSE(error);
  EXPECT_TRUE(fm()->contentsOfDirectoryAtPath(P("list/sub"), &error).empty());
  EXPECT_FALSE(error);

  // Failure returns an empty list and sets the error, so an empty result alone cannot tell an
  // empty folder from a failure.
  EXPECT_TRUE(fm()->contentsOfDirectoryAtPath(P("missing"), &error).empty());
  ExpectError(error, NSFileReadNoSuchFileError, ENOENT, P("missing"));
  EXPECT_TRUE(fm()->contentsOfDirectoryAtPath(P("list/b"), &error).empty());
  // A regular file given as a folder fails with ENOTDIR under the generic read code.
  ExpectError(error, NSFileReadUnknownError, ENOTDIR, P("list/b"));
}

TEST_F(FileManagerTest, CopyKeepsLinksAsLinksAndPermissions) {
  fs::create_directories(dir_ / "src/inner");
  // The embedded NUL checks that the copy is byte-exact rather than stopping at the first zero.
  Write("src/inner/data.bin", std::string("a\0b", 3));
  ::chmod(P("src/inner/data.bin").c_str(), 0640);
  // A relative target, which the copy must keep as text rather than resolve.
  fs::create_symlink("inner/data.bin", dir_ / "src/rel-link");
  ::chmod(P("src/inner").c_str(), 0750);

  NSPtr<NSError> error;
  EXPECT_TRUE(fm()->copyItemAtPath(P("src"), P("dst"), &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(Read("dst/inner/data.bin"), std::string("a\0b", 3));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dst/rel-link"));
  // The copied link holds the same relative text.
  EXPECT_EQ(fs::read_symlink(dir_ / "dst/rel-link"), "inner/data.bin");
  EXPECT_EQ(fm()->attributesOfItemAtPath(P("dst/inner/data.bin"), nullptr)->posixPermissions,
            0640u);
  EXPECT_EQ(fm()->attributesOfItemAtPath(P("dst/inner"), nullptr)->posixPermissions, 0750u);
  EXPECT_EQ(Read("src/inner/data.bin"), std::string("a\0b", 3));

  // The destination now exists, so the copy fails and the error names the destination.
  EXPECT_FALSE(fm()->copyItemAtPath(P("src"), P("dst"), &error));
  ExpectError(error, NSFileWriteFileExistsError, EEXIST, P("dst"));
  EXPECT_FALSE(fm()->copyItemAtPath(P("missing"), P("other"), &error));
  // Here the error names the source instead.
  ExpectError(error, NSFileReadNoSuchFileError, ENOENT, P("missing"));
  // Into itself would never end.
  EXPECT_FALSE(fm()->copyItemAtPath(P("src"), P("src/inner/again"), &error));
  EXPECT_FALSE(fs::exists(dir_ / "src/inner/again"));
}

TEST_F(FileManagerTest, MoveRenames) {
  fs::create_directories(dir_ / "from/x");
  Write("from/x/f", "moved");
  Write("taken", "t");
  NSPtr<NSError> error;
  EXPECT_TRUE(fm()->moveItemAtPath(P("from"), P("to"), &error));
  EXPECT_FALSE(fs::exists(dir_ / "from"));
  EXPECT_EQ(Read("to/x/f"), "moved");

  // An existing destination refuses the move, and the source stays where it is.
  EXPECT_FALSE(fm()->moveItemAtPath(P("to"), P("taken"), &error));
  ExpectError(error, NSFileWriteFileExistsError, EEXIST, P("taken"));
  EXPECT_EQ(Read("to/x/f"), "moved");
  EXPECT_FALSE(fm()->moveItemAtPath(P("gone"), P("new"), &error));
  // A missing source gives the generic no-such-file code, not the read variant used by copy.
  ExpectError(error, NSFileNoSuchFileError, ENOENT, P("gone"));
}

TEST_F(FileManagerTest, AttributesDescribeTheItemItself) {
  Write("file", "12345");
  ::chmod(P("file").c_str(), 0604);
  fs::create_symlink(dir_ / "file", dir_ / "link");
  auto file = fm()->attributesOfItemAtPath(P("file"), nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->fileType, NSFileTypeRegular);
  EXPECT_EQ(file->fileSize, 5u);
  EXPECT_EQ(file->posixPermissions, 0604u);
  // One hard link to a freshly written file.
  EXPECT_EQ(file->referenceCount, 1u);
  // Only a loose lower bound, so it holds at any current time.
  EXPECT_GT(file->modificationDate, 1.0e9);
  // The link is described itself, not its target.
  EXPECT_EQ(fm()->attributesOfItemAtPath(P("link"), nullptr)->fileType, NSFileTypeSymbolicLink);
  EXPECT_EQ(fm()->attributesOfItemAtPath(dir_.string(), nullptr)->fileType, NSFileTypeDirectory);

  NSPtr<NSError> error;
  EXPECT_FALSE(fm()->attributesOfItemAtPath(P("missing"), &error));
  ExpectError(error, NSFileReadNoSuchFileError, ENOENT, P("missing"));
}

// An empty description is replaced by text that contains at least the code.
TEST(NSErrorTest, DescriptionIsNeverEmpty) {
  NSPtr<NSError> plain = NSError::errorWithDomain("MyDomain", 42, "");
  EXPECT_EQ(plain->domain(), "MyDomain");
  EXPECT_EQ(plain->code(), 42);
  EXPECT_NE(std::string(plain->localizedDescription()->UTF8String()).find("42"), std::string::npos);
  EXPECT_EQ(plain->underlyingError(), nullptr);
}

TEST(NSFileManagerTest, OneSharedManager) {
  // Every call returns the same object.
  EXPECT_EQ(NSFileManager::defaultManager(), NSFileManager::defaultManager());
}

}  // namespace
