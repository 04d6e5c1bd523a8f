// Which pages may drive the application through its native functions: the
// application's own pages (file:// below its html folder, and client://),
// and the origins that the configuration names as trusted. The renderer
// asks before it serves a page's call; the browser side asks again before
// it runs a command.
#ifndef PONTIS_SRC_UTILS_PAGETRUST_H_
#define PONTIS_SRC_UTILS_PAGETRUST_H_

#include <set>
#include <string>
#include <vector>

#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT PageTrust {
 public:
  // The rules of the running application: its bundle's Resources/html/
  // folder (the main application's, also inside the helper) and the origins
  // of /configuration/trusted/origin in its Resources/config/config.xml. Read once
  // per process; safe to use from any thread.
  static const PageTrust& Application();

  // |htmlFolder| is an absolute path; pages below it are trusted.
  // |trustedOrigins| are "scheme://host[:port]" texts; entries that are not
  // origins are ignored.
  PageTrust(const std::string& htmlFolder,
            const std::vector<std::string>& trustedOrigins);

  // A file:// URL is trusted when its path, percent-decoded and with "."
  // and ".." folded, lies below the html folder; a path that climbs above
  // the root, holds a backslash or a NUL, or names another host, is not.
  // Any client:// URL is trusted. Other URLs are trusted when their origin
  // is one of the trusted origins. Everything else, the empty text included,
  // is not.
  bool IsTrusted(const std::string& url) const;

  // "scheme://host[:port]" in lower case, without a default port; empty
  // when the URL has no host or does not parse.
  static std::string OriginOf(const std::string& url);

  // The URL without user name, password, query or fragment: what a log line
  // may show of a refused page.
  static std::string ForLog(const std::string& url);

  // Whether |relative|, an address relative to a folder, stays inside it:
  // its path (up to "?" or "#"), percent-decoded and with backslashes taken
  // as the separators some URL parsers take them for, never climbs above
  // the folder with "..".
  static bool StaysInFolder(const std::string& relative);

 private:
  bool IsBelowHtmlFolder(const std::string& url) const;

  std::vector<std::string> htmlFolders_;  // folded, each ending in "/"
  std::set<std::string> origins_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_PAGETRUST_H_
