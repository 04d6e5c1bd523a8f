// Application bundles: where the running program and its resources live.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "macos/NSObject.h"

class NSString;
namespace macos_internal {
struct BundleLayout;
}

// Two layouts are known:
//  - an application folder "X.app": the executable in X.app/Contents/MacOS/,
//    resources in X.app/Contents/Resources/;
//  - a plain folder: the executable (if any) in the folder itself, resources
//    in <folder>/Resources/.
// Bundle objects are safe to use from any thread.
class NSBundle : public NSObject {
 public:
  // The bundle of the running executable, as the kernel reports it in
  // /proc/self/exe (a symlink to the executable is therefore seen as its
  // target). The object lives for the whole process; macos_test can point it
  // at another folder.
  static NSBundle* mainBundle();

  // nil when the path does not name an existing folder. A folder whose name
  // ends in ".app", or that has a Contents/ folder, uses the application
  // layout; any other folder the plain one.
  static NSPtr<NSBundle> bundleWithPath(const std::string& path);
  static NSPtr<NSBundle> bundleWithPath(const NSString* path);

  // Absolute paths without a trailing '/'.
  std::string bundlePath() const;
  std::string resourcePath() const;
  // The main bundle's is the running executable; another bundle's is
  // Contents/MacOS/<name without .app> when that file exists, else empty.
  std::string executablePath() const;
  // Not read from any property list yet: empty.
  std::string bundleIdentifier() const;

  // "<resourcePath>/<name>.<type>" (just "<name>" when type is empty; a
  // leading '.' in type is ignored) when such a file or folder exists; nil
  // otherwise, and for an empty name.
  NSPtr<NSString> pathForResource(const std::string& name, const std::string& type) const;
  NSPtr<NSString> pathForResource(const NSString* name, const NSString* type) const;
  // A nil type, as Cocoa code often passes: no extension.
  NSPtr<NSString> pathForResource(const std::string& name, std::nullptr_t) const;

 protected:
  NSBundle();
  ~NSBundle() override;

 private:
  using Layout = macos_internal::BundleLayout;
  friend struct NSBundleAccess;

  std::shared_ptr<const Layout> layout() const;
  void setLayout(std::shared_ptr<const Layout> layout);

  // Swapped whole, so a reader never sees half of an old and half of a new
  // layout when macos_test moves the main bundle.
  mutable std::mutex mutex_;
  std::shared_ptr<const Layout> layout_;
};
