/*
 * Works out where a bundle's folder, resources and executable lie, either from the running
 * program's path or from a folder handed in, and serves those paths and resource lookups through
 * NSBundle. Both routes produce an immutable BundleLayout. NSBundle holds it through a shared
 * pointer swapped under a mutex, so the test hooks can point the main bundle elsewhere while
 * readers keep the layout they already fetched. The main bundle is one process-wide object whose
 * layout can be replaced but which is never freed.
 */
#include "macos/NSBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Internal.h"
#include "macos/NSString.h"
#include "macos/Testing.h"

namespace macos_internal {
// Paths for one bundle; executablePath stays empty when a folder bundle has no matching program.
struct BundleLayout {
  std::string bundlePath;
  std::string resourcePath;
  std::string executablePath;
};
}  // namespace macos_internal

namespace {

using macos_internal::BundleLayout;
using LayoutPtr = std::shared_ptr<const BundleLayout>;

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A lone "/" is kept, so the root never becomes an empty string.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "tool" gives "." and "/tool" gives "/"; otherwise the result is everything before the last
// slash.
std::string Parent(const std::string& path) {
  std::string p = StripTrailingSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string Name(const std::string& path) {
  std::string p = StripTrailingSlashes(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool HasAppExtension(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

// A relative path is joined to the working directory, and if that cannot be read the path stays
// relative. Then "a/./b/../c/" normalizes to "a/c".
std::string Absolute(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) p = cwd / p;
  }
  return StripTrailingSlashes(p.lexically_normal().string());
}

// "/x/Foo.app/Contents/MacOS/Foo" gives bundle "/x/Foo.app" with resources
// "/x/Foo.app/Contents/Resources". Any other place, such as "/opt/bin/tool", makes the
// executable's folder the bundle and looks for resources in "/opt/bin/Resources".
BundleLayout LayoutForExecutable(const std::string& executable) {
  BundleLayout layout;
  layout.executablePath = executable;
  std::string folder = Parent(executable);
  if (Name(folder) == "MacOS") {
    std::string contents = Parent(folder);
    std::string app = Parent(contents);
    if (Name(contents) == "Contents" && HasAppExtension(Name(app))) {
      layout.bundlePath = app;
      layout.resourcePath = Join(contents, "Resources");
      return layout;
    }
  }
  layout.bundlePath = folder;
  layout.resourcePath = Join(folder, "Resources");
  return layout;
}

BundleLayout LayoutForFolder(const std::string& path) {
  BundleLayout layout;
  layout.bundlePath = Absolute(path);
  std::string name = Name(layout.bundlePath);
  std::string contents = Join(layout.bundlePath, "Contents");
  // An app-named folder, or one holding Contents, is treated as a packaged bundle. The executable
  // is expected in Contents/MacOS, named after the folder without ".app", and is recorded only if
  // a regular file is there.
  if (HasAppExtension(name) || IsFolder(contents)) {
    layout.resourcePath = Join(contents, "Resources");
    std::string stem = HasAppExtension(name) ? name.substr(0, name.size() - 4) : name;
    std::string executable = Join(Join(contents, "MacOS"), stem);
    if (IsFile(executable)) layout.executablePath = executable;
  } else {
    layout.resourcePath = Join(layout.bundlePath, "Resources");
  }
  return layout;
}

LayoutPtr RunningLayout() {
  return std::make_shared<const BundleLayout>(
      LayoutForExecutable(macos_internal::ExecutablePath()));
}

}  // namespace

// Reaches NSBundle's private parts for the main-bundle registry below.
struct NSBundleAccess {
  static NSBundle* make(LayoutPtr layout) {
    NSBundle* bundle = new NSBundle();
    bundle->setLayout(std::move(layout));
    return bundle;
  }
  static void set(NSBundle* bundle, LayoutPtr layout) { bundle->setLayout(std::move(layout)); }
};

namespace macos_internal {

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink does not terminate the string and fills at most the buffer. A result that fills it
    // whole may be cut short, so the buffer doubles and it reads again. Failure gives an empty
    // path.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // The kernel marks an executable replaced or removed since it started.
      static const std::string kDeleted = " (deleted)";
      if (path.size() > kDeleted.size() &&
          path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
      }
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void ResetMainBundle() { NSBundleAccess::set(NSBundle::mainBundle(), RunningLayout()); }

}  // namespace macos_internal

NSBundle::NSBundle() = default;
NSBundle::~NSBundle() = default;

NSBundle* NSBundle::mainBundle() {
  // Made once and never released: callers keep the pointer without owning it.
  static NSBundle* const bundle = NSBundleAccess::make(RunningLayout());
  return bundle;
}

NSPtr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  if (path.empty() || !IsFolder(path)) return nullptr;
  NSPtr<NSBundle> bundle = NSPtr<NSBundle>::adopt(new NSBundle());
  bundle->setLayout(std::make_shared<const BundleLayout>(LayoutForFolder(path)));
  return bundle;
}

NSPtr<NSBundle> NSBundle::bundleWithPath(const NSString* path) {
  if (!path) return nullptr;
  return bundleWithPath(std::string(path->UTF8String()));
}

std::shared_ptr<const BundleLayout> NSBundle::layout() const {
  // The shared pointer is copied under the lock, so the layout a caller reads stays alive even if
  // setLayout replaces it at the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  return layout_;
}

void NSBundle::setLayout(std::shared_ptr<const Layout> layout) {
  std::lock_guard<std::mutex> lock(mutex_);
  layout_ = std::move(layout);
}

std::string NSBundle::bundlePath() const { return layout()->bundlePath; }
std::string NSBundle::resourcePath() const { return layout()->resourcePath; }
std::string NSBundle::executablePath() const { return layout()->executablePath; }
// Always empty; no identifier is read from the bundle.
std::string NSBundle::bundleIdentifier() const { return std::string(); }

NSPtr<NSString> NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty()) return nullptr;
  std::string file = name;
  // A leading dot on the type is dropped, so ("icon", ".png") and ("icon", "png") both look for
  // "icon.png" in resourcePath. An empty type adds no extension.
  std::string extension = (!type.empty() && type[0] == '.') ? type.substr(1) : type;
  if (!extension.empty()) file += "." + extension;
  std::string path = Join(resourcePath(), file);
  // Anything at the path counts, a folder too; if nothing is there the result is nil.
  if (!Exists(path)) return nullptr;
  return NSPtr<NSString>::adopt(
      NSString::alloc()->initWithBytes(path.data(), path.size(), NSUTF8StringEncoding));
}

NSPtr<NSString> NSBundle::pathForResource(const NSString* name, const NSString* type) const {
  if (!name) return nullptr;
  return pathForResource(std::string(name->UTF8String()),
                         type ? std::string(type->UTF8String()) : std::string());
}

NSPtr<NSString> NSBundle::pathForResource(const std::string& name, std::nullptr_t) const {
  return pathForResource(name, std::string());
}

void macos_test::SetMainBundlePath(const std::string& bundlePath) {
  // An empty path puts the main bundle back on the running program's own layout.
  if (bundlePath.empty()) {
    macos_internal::ResetMainBundle();
    return;
  }
  BundleLayout layout = LayoutForFolder(bundlePath);
  // The main bundle's executable is always the running program.
  layout.executablePath = macos_internal::ExecutablePath();
  NSBundleAccess::set(NSBundle::mainBundle(), std::make_shared<const BundleLayout>(layout));
}

std::string macos_test::BundlePathForExecutable(const std::string& executablePath) {
  return LayoutForExecutable(executablePath).bundlePath;
}

std::string macos_test::ResourcePathForExecutable(const std::string& executablePath) {
  return LayoutForExecutable(executablePath).resourcePath;
}
