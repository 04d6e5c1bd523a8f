// A native service that answers a method call with a text.
#ifndef PONTIS_SRC_SERVICE_OBSERVER_H_
#define PONTIS_SRC_SERVICE_OBSERVER_H_

#include <string>
#include <vector>

namespace pontis {

class Observer {
 public:
  virtual ~Observer() {}
  // Answers a command result code; writes the answer into `result`.
  virtual int processMessage(const std::wstring& method,
                             const std::vector<std::wstring>& args,
                             std::wstring& result) = 0;
};

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_OBSERVER_H_
