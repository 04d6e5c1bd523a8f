// The shell as the benchmarks run it: its engine started with renderers in
// sub-processes of a helper, and one window whose page a benchmark drives.
#ifndef PONTIS_BENCH_BENCH_SHELL_H_
#define PONTIS_BENCH_BENCH_SHELL_H_

#include <string>

#include "browser/WindowFeature.h"
#include "include/cef_browser.h"

namespace bench {

class BenchShell {
 public:
  BenchShell() = default;
  BenchShell(const BenchShell&) = delete;
  BenchShell& operator=(const BenchShell&) = delete;
  ~BenchShell() { Stop(); }

  // Starts the engine with |helper| as the renderer, logging into a new
  // temporary folder named after |prefix|. False, with error(), when it did
  // not start or runs renderers in this process.
  bool Start(const std::string& helper, const std::string& prefix);
  // Opens the window |name| at a trusted address below the application's
  // pages (html/bench/|file|, which does not exist, so that nothing is added
  // to the application folder), waits for its first load, then gives it
  // |page| under that address. False, with error(), on time-out.
  bool OpenPage(const std::wstring& name, const pontis::WindowFeature& feature,
                const std::string& file, const char* page);
  // Closes every window, shuts the engine down and removes the folder.
  void Stop();

  bool started() const { return started_; }
  CefRefPtr<CefBrowser> browser() const { return browser_; }
  const std::string& url() const { return url_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why);

  std::string temp_;
  std::string url_;
  std::string error_;
  bool started_ = false;
  CefRefPtr<CefBrowser> browser_;
};

}  // namespace bench

#endif  // PONTIS_BENCH_BENCH_SHELL_H_
