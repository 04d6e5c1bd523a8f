/*
 * Checks how the main bundle and bundleWithPath derive bundle, resource and executable paths from
 * where the executable lives, and how pathForResource finds files. An executable in
 * name.app/Contents/MacOS makes name.app the bundle, with Contents/Resources as its resources.
 * Anywhere else the executable's folder is the bundle, with a Resources subfolder. Some tests copy
 * a separately built probe program (MACOS_BUNDLE_PROBE) into temporary layouts and read its four
 * printed lines; others override the main bundle path with SetMainBundlePath, which TearDown
 * clears.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "macos/Foundation.h"
#include "macos/Testing.h"

namespace fs = std::filesystem;

namespace {

// Reads /proc's link to the running executable, which the kernel gives with symlinks already
// resolved.
std::string SelfExe() { return fs::read_symlink("/proc/self/exe").string(); }

class TempDir {
 public:
  // mkdtemp fills in the X's inside the string's buffer; on failure path_ stays empty, which the
  // tests check before use.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "macos-bundle-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // Errors go to ec, so the destructor never throws; an empty path is never removed.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void CopyProbe(const fs::path& to) {
  fs::create_directories(to.parent_path());
  // Copies the probe binary, overwriting any earlier copy, and makes it owner-executable so popen
  // can run it.
  fs::copy_file(MACOS_BUNDLE_PROBE, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

// Runs the probe and returns its lines: bundle, resources, executable, script.
std::vector<std::string> RunProbe(const fs::path& probe) {
  std::vector<std::string> lines;
  // Single quotes let the shell run paths that contain spaces.
  std::string command = "'" + probe.string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line(buffer);
    // The trailing newline is dropped so entries compare directly with plain paths.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  // A non-zero exit status fails the test, but the lines read so far are still returned.
  EXPECT_EQ(::pclose(out), 0);
  return lines;
}

class NSBundleTest : public ::testing::Test {
 protected:
  void TearDown() override { macos_test::SetMainBundlePath(""); }
};

// The application layout needs exactly name.app/Contents/MacOS/executable with a non-empty name
// before .app. Each near miss falls back to the executable's folder, and /tool gives / with
// /Resources.
TEST_F(NSBundleTest, LayoutFromExecutablePath) {
  struct Case {
    const char* executable;
    const char* bundle;
    const char* resources;
  } cases[] = {
      {"/opt/Orvanta.app/Contents/MacOS/Orvanta", "/opt/Orvanta.app",
       "/opt/Orvanta.app/Contents/Resources"},
      // The helper bundle nested in the main one is a bundle of its own.
      {"/opt/Orvanta.app/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender",
       "/opt/Orvanta.app/Contents/Frameworks/OrvantaRender.app",
       "/opt/Orvanta.app/Contents/Frameworks/OrvantaRender.app/Contents/Resources"},
      {"/work/build/tests/macos_tests", "/work/build/tests", "/work/build/tests/Resources"},
      // Near misses of the application layout are plain folders.
      {"/opt/Plain/Contents/MacOS/tool", "/opt/Plain/Contents/MacOS",
       "/opt/Plain/Contents/MacOS/Resources"},
      {"/opt/X.app/MacOS/tool", "/opt/X.app/MacOS", "/opt/X.app/MacOS/Resources"},
      {"/opt/X.app/Other/MacOS/tool", "/opt/X.app/Other/MacOS", "/opt/X.app/Other/MacOS/Resources"},
      {"/opt/.app/Contents/MacOS/tool", "/opt/.app/Contents/MacOS",
       "/opt/.app/Contents/MacOS/Resources"},
      {"/tool", "/", "/Resources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(macos_test::BundlePathForExecutable(c.executable), c.bundle);
    EXPECT_EQ(macos_test::ResourcePathForExecutable(c.executable), c.resources);
  }
}

TEST_F(NSBundleTest, MainBundleOfThisTestIsItsFolder) {
  NSBundle* main = NSBundle::mainBundle();
  ASSERT_NE(main, nullptr);
  // Repeated calls return the same object.
  EXPECT_EQ(main, NSBundle::mainBundle());
  std::string exe = SelfExe();
  std::string folder = fs::path(exe).parent_path().string();
  EXPECT_EQ(main->executablePath(), exe);
  EXPECT_EQ(main->bundlePath(), folder);
  EXPECT_EQ(main->resourcePath(), folder + "/Resources");
  // A plain folder bundle reports an empty identifier.
  EXPECT_EQ(main->bundleIdentifier(), "");
}

TEST_F(NSBundleTest, ProbeInsideAndOutsideAnApplicationFolder) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  fs::path app = fs::path(tmp.path()) / "Probe.app";
  fs::path inApp = app / "Contents/MacOS/Probe";
  CopyProbe(inApp);
  WriteFile(app / "Contents/Resources/Pontis.js", "// script\n");
  // Inside Probe.app the bundle is the .app folder, and the script is found under
  // Contents/Resources.
  EXPECT_EQ(RunProbe(inApp), (std::vector<std::string>{
                                 app.string(), (app / "Contents/Resources").string(),
                                 inApp.string(), (app / "Contents/Resources/Pontis.js").string()}));

  fs::path plain = fs::path(tmp.path()) / "plain";
  fs::path inPlain = plain / "probe";
  CopyProbe(inPlain);
  // Outside an application folder the missing script prints "(nil)".
  EXPECT_EQ(RunProbe(inPlain),
            (std::vector<std::string>{plain.string(), (plain / "Resources").string(),
                                      inPlain.string(), "(nil)"}));

  // A symlink is followed by the kernel: the bundle is where the target is.
  fs::path linked = fs::path(tmp.path()) / "Link.app/Contents/MacOS/Link";
  fs::create_directories(linked.parent_path());
  fs::create_symlink(inPlain, linked);
  // The kernel resolves the symlink, so the probe sees the plain copy's path and ignores the
  // Link.app layout around the link.
  std::vector<std::string> lines = RunProbe(linked);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], plain.string());
  EXPECT_EQ(lines[2], inPlain.string());
}

TEST_F(NSBundleTest, ResourceLookup) {
  TempDir tmp;
  fs::path app = fs::path(tmp.path()) / "Res.app";
  fs::path resources = app / "Contents/Resources";
  WriteFile(resources / "Pontis.js", "x");
  WriteFile(resources / "README", "x");
  fs::create_directories(resources / "html");
  // Only the bundle and resource paths follow the override.
  macos_test::SetMainBundlePath(app.string());

  NSBundle* main = NSBundle::mainBundle();
  EXPECT_EQ(main->bundlePath(), app.string());
  EXPECT_EQ(main->resourcePath(), resources.string());
  // The executable path is still the real test binary after the override.
  EXPECT_EQ(main->executablePath(), SelfExe());

  // A type works with or without a leading dot, and an empty type means the name is taken whole.
  // Directories count as resources, case must match, and an empty name finds nothing.
  struct Case {
    const char* name;
    const char* type;
    const char* found;  // relative to resources, or null for nil
  } cases[] = {
      {"Pontis", "js", "Pontis.js"}, {"Pontis", ".js", "Pontis.js"}, {"Pontis.js", "", "Pontis.js"},
      {"README", "", "README"},      {"html", "", "html"},           {"Pontis", "css", nullptr},
      {"pontis", "js", nullptr},  // names are case-sensitive here
      {"", "js", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.type);
    NSPtr<NSString> path = main->pathForResource(c.name, c.type);
    if (c.found) {
      ASSERT_TRUE(path);
      EXPECT_EQ(std::string(path->UTF8String()), (resources / c.found).string());
    } else {
      EXPECT_FALSE(path);
    }
  }

  NSPtr<NSString> name = NSString::stringWithUTF8String("Pontis");
  NSPtr<NSString> type = NSString::stringWithUTF8String("js");
  EXPECT_TRUE(main->pathForResource(name.get(), type.get()));
  // A nil name gives nil, while a nil type behaves like an empty one, as README shows.
  EXPECT_FALSE(main->pathForResource(nullptr, type.get()));
  NSPtr<NSString> readme = main->pathForResource("README", nullptr);
  ASSERT_TRUE(readme);
  EXPECT_EQ(std::string(readme->UTF8String()), (resources / "README").string());

  macos_test::SetMainBundlePath("");
  // The same main bundle object follows the override, so clearing it shows the test binary's
  // folder again.
  EXPECT_EQ(main->bundlePath(), fs::path(SelfExe()).parent_path().string());
}

TEST_F(NSBundleTest, BundleWithPath) {
  TempDir tmp;
  fs::path app = fs::path(tmp.path()) / "Tool.app";
  CopyProbe(app / "Contents/MacOS/Tool");
  fs::path flat = fs::path(tmp.path()) / "flat";
  WriteFile(flat / "Resources/a.txt", "a");

  // The trailing slash is dropped from bundlePath, and the .app layout puts resources and
  // executable under Contents.
  NSPtr<NSBundle> appBundle = NSBundle::bundleWithPath(app.string() + "/");
  ASSERT_TRUE(appBundle);
  EXPECT_EQ(appBundle->bundlePath(), app.string());
  EXPECT_EQ(appBundle->resourcePath(), (app / "Contents/Resources").string());
  EXPECT_EQ(appBundle->executablePath(), (app / "Contents/MacOS/Tool").string());

  NSPtr<NSBundle> flatBundle = NSBundle::bundleWithPath(flat.string());
  ASSERT_TRUE(flatBundle);
  EXPECT_EQ(flatBundle->resourcePath(), (flat / "Resources").string());
  // A flat folder has no executable, reported as an empty string.
  EXPECT_EQ(flatBundle->executablePath(), "");
  EXPECT_TRUE(flatBundle->pathForResource("a", "txt"));

  // A missing path, a plain file and an empty string each give nil.
  EXPECT_FALSE(NSBundle::bundleWithPath((fs::path(tmp.path()) / "missing").string()));
  EXPECT_FALSE(NSBundle::bundleWithPath((flat / "Resources/a.txt").string()));
  EXPECT_FALSE(NSBundle::bundleWithPath(std::string()));
}

}  // namespace
