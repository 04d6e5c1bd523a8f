// Which pages may drive the application through its native functions: the
// application's own pages (file:// below its html folder, and client://),
// and the origins that the configuration names as trusted. The renderer
// asks before it serves a page's call; the browser side asks again before
// it runs a command.
#ifndef PONTIS_SRC_UTILS_PAGETRUST_H_
#define PONTIS_SRC_UTILS_PAGETRUST_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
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
  // may show of a refused page. Longer than kLogBytes, it is cut there (at a
  // character's start) and marked "...[cut, <n> bytes]".
  static std::string ForLog(const std::string& url);
  static const size_t kLogBytes = 256;

  // Logs at level 2 "<what>: <ForLog(page)>" for a refused request, query,
  // command, extension call or popup: at most once a second for one |what|
  // (a constant text) of one |browser| in this process, adding
  // " (<n> more left out)" for the refusals not logged since. |browser| is
  // what the refusal is counted under, which a page cannot change by naming
  // itself otherwise or by loading itself again (see
  // ClientHandler::LogRefused; in a renderer, the page's browser); 0 for
  // none. Any thread.
  static void LogRefused(const char* source, int line, const char* what,
                         const std::string& page, int browser);

  // Whether |relative|, an address relative to a folder, stays inside it:
  // its path (up to "?" or "#"), percent-decoded and with backslashes taken
  // as the separators some URL parsers take them for, never climbs above
  // the folder with "..".
  static bool StaysInFolder(const std::string& relative);

 private:
  bool Decide(const std::string& url) const;
  bool IsBelowHtmlFolder(const std::string& url) const;

  std::vector<std::string> htmlFolders_;  // folded, each ending in "/"
  std::set<std::string> origins_;
  // Names these rules for the answers each thread remembers; no two sets
  // of rules share one, even at the same address.
  uint64_t id_;
  static std::atomic<uint64_t> lastId_;
};

// How often the refusals of one kind are logged: the first at once, then at
// most one line an interval, each counting the ones left out before it.
class PONTIS_EXPORT RefusalThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalThrottle(Clock::duration interval = std::chrono::seconds(1));

  // Whether the refusal of |key| at |now| gets a line; |omitted| then
  // receives how many refusals of the key were left out since its last one.
  bool Admit(const std::string& key, Clock::time_point now, uint64_t& omitted);

 private:
  struct Entry {
    Clock::time_point last;
    uint64_t omitted = 0;
  };
  const Clock::duration interval_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_PAGETRUST_H_
