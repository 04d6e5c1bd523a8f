// A native service that answers a method call with a text.
#ifndef PONTIS_SRC_SERVICE_OBSERVER_H_
#define PONTIS_SRC_SERVICE_OBSERVER_H_

#include <string>
#include <vector>

namespace pontis {

class Observer {
 public:
  virtual ~Observer() {}
  // Answers a command result code; writes the answer into `result` (and
  // leaves it as it was when the code is not 0).
  virtual int processMessage(const std::wstring& method,
                             const std::vector<std::wstring>& args,
                             std::wstring& result) = 0;
  // Whether the service acts on state that the UI thread owns, so that its
  // calls must run there. Services that answer false may run on any thread.
  virtual bool RunsOnUIThread() const { return false; }
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_OBSERVER_H_
