// A native service that answers a method call with a text.
#ifndef PONTIS_SRC_SERVICE_OBSERVER_H_
#define PONTIS_SRC_SERVICE_OBSERVER_H_

#include <string>
#include <vector>

#include "include/cef_browser.h"

namespace pontis {

class Observer {
 public:
  virtual ~Observer() {}
  // Answers a command result code; writes the answer into `result` (and
  // leaves it as it was when the code is not 0).
  virtual int processMessage(const std::wstring& method,
                             const std::vector<std::wstring>& args,
                             std::wstring& result) = 0;
  // The same call made for a page's request: |browser| is the browser that
  // asked (null when none did). Services that act on no browser keep the
  // default.
  virtual int processMessageFor(scoped_refptr<CefBrowser> browser,
                                const std::wstring& method,
                                const std::vector<std::wstring>& args,
                                std::wstring& result) {
    (void)browser;
    return processMessage(method, args, result);
  }
  // Whether the service acts on state that the UI thread owns, so that its
  // calls must run there. Services that answer false may run on any thread.
  virtual bool RunsOnUIThread() const { return false; }
  // Whether a call of |method| works long on files, so that it runs on the
  // engine's FILE thread rather than holding up its caller.
  virtual bool RunsOnFileThread(const std::wstring& method) const {
    (void)method;
    return false;
  }
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_OBSERVER_H_
