#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/Export.h"

// Read-only XML configuration queried by XPath. The file is read once, when
// the object is made, with no network access and no entity expansion. A
// missing or malformed file, or anything but a regular file (a pipe is not
// waited on), gives an object that answers every query with its default. Queries are thread-safe; copies share the parsed document.
//
// Value of a match: for an element, its text content (all descendant text);
// for an attribute, its value; for a text node, its text. An expression that
// yields a string, number or boolean (e.g. "count(//item)") has that value as
// its text.
class KORVEL_EXPORT ConfigUtil {
 public:
  explicit ConfigUtil(const std::string& path);
  ~ConfigUtil();
  ConfigUtil(const ConfigUtil&);
  ConfigUtil& operator=(const ConfigUtil&);

  // True when the file was read and parsed.
  bool IsLoaded() const;

  // Value of the first match; `def` when nothing matches or the expression is
  // invalid. An empty element gives "".
  std::string QueryStringValue(const std::string& xpath, const std::string& def) const;

  // Value of the first match as a decimal int (surrounding white space
  // allowed); `def` when nothing matches or the text is not a whole decimal
  // number within int's range.
  int QueryIntValue(const std::string& xpath, int def) const;

  // Values of all matches in document order; empty when nothing matches.
  std::vector<std::string> QueryStringValues(const std::string& xpath) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
