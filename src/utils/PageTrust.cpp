#include "utils/PageTrust.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "korvel/ConfigUtil.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "utils/NameFold.h"
#include "sarn/Log.h"

namespace pontis {

namespace {

const char kTrustedOriginsXPath[] = "/configuration/trusted/origin";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Blanks and control characters have no place in a URL the engine reports;
// one that holds them is refused rather than guessed at.
bool HasControlOrBlank(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7F;
  });
}

// The scheme in lower case, or nothing when the text does not start with one.
std::optional<std::string> SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return Lower(url.substr(0, colon));
}

// "/" followed by the segments of |path| with "." and ".." folded and empty
// segments dropped; nothing when ".." climbs above the root.
std::optional<std::string> FoldPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string folded;
  for (const std::string& segment : segments) folded += "/" + segment;
  return folded.empty() ? std::string("/") : folded;
}

std::string DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return std::string();
}

std::string AsFolder(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + "/";
}

}  // namespace

const PageTrust& PageTrust::Application() {
  static const PageTrust* const rules = [] {
    const std::string app = StringUtil::ToUTF8Str(FileUtil::AppPath());
    ConfigUtil config(app + "/Contents/Resources/config/config.xml");
    return new PageTrust(app + "/Contents/Resources/html/",
                         config.QueryStringValues(kTrustedOriginsXPath));
  }();
  return *rules;
}

std::atomic<uint64_t> PageTrust::lastId_{0};

PageTrust::PageTrust(const std::string& htmlFolder,
                     const std::vector<std::string>& trustedOrigins)
    : id_(lastId_.fetch_add(1) + 1) {
  if (std::optional<std::string> folded = FoldPath(htmlFolder)) {
    htmlFolders_.push_back(AsFolder(*folded));
    // The engine may report pages by the folder's resolved path; both name
    // the same files.
    std::error_code error;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(*folded, error);
    if (!error) {
      if (std::optional<std::string> real = FoldPath(resolved.string())) {
        const std::string folder = AsFolder(*real);
        if (folder != htmlFolders_.front()) htmlFolders_.push_back(folder);
      }
    }
  }
  for (const std::string& entry : trustedOrigins) {
    const std::string origin = OriginOf(Trim(entry));
    if (!origin.empty()) origins_.insert(origin);
  }
}

bool PageTrust::IsTrusted(const std::string& url) const {
  // A page asks again with every call it makes, nearly always from the same
  // address. The answer depends on the address and the rules alone, and
  // rules never change, so each thread keeps the last address found trusted.
  struct Trusted {
    uint64_t rules = 0;
    std::string url;
  };
  thread_local Trusted last;
  if (last.rules == id_ && last.url == url) return true;
  if (!Decide(url)) return false;
  last.rules = id_;
  last.url = url;
  return true;
}

bool PageTrust::Decide(const std::string& url) const {
  if (url.empty() || HasControlOrBlank(url)) return false;
  const std::optional<std::string> scheme = SchemeOf(url);
  if (!scheme) return false;
  if (*scheme == "file") return IsBelowHtmlFolder(url);
  if (*scheme == "client") return url.compare(scheme->size(), 3, "://") == 0;
  const std::string origin = OriginOf(url);
  return !origin.empty() && origins_.count(origin) > 0;
}

bool PageTrust::IsBelowHtmlFolder(const std::string& url) const {
  const size_t afterScheme = url.find(':') + 1;
  if (url.compare(afterScheme, 2, "//") != 0) return false;
  const size_t hostStart = afterScheme + 2;
  const size_t pathStart = url.find('/', hostStart);
  if (pathStart == std::string::npos) return false;
  const std::string host = Lower(url.substr(hostStart, pathStart - hostStart));
  if (!host.empty() && host != "localhost") return false;
  const size_t pathEnd = url.find_first_of("?#", pathStart);
  const std::string path = StringUtil::URLDecode(
      url.substr(pathStart, pathEnd == std::string::npos ? std::string::npos
                                                         : pathEnd - pathStart));
  // A backslash is a separator to some URL parsers and a plain character to
  // the file system; a NUL ends the path early. Neither is worth the doubt.
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
    return false;
  const std::optional<std::string> folded = FoldPath(path);
  if (!folded) return false;
  for (const std::string& folder : htmlFolders_) {
    if (folded->size() > folder.size() && folded->compare(0, folder.size(), folder) == 0)
      return true;
  }
  return false;
}

bool PageTrust::StaysInFolder(const std::string& relative) {
  std::string path = StringUtil::URLDecode(relative.substr(0, relative.find_first_of("?#")));
  std::replace(path.begin(), path.end(), '\\', '/');
  return FoldPath("/" + path).has_value();
}

std::string PageTrust::OriginOf(const std::string& url) {
  if (HasControlOrBlank(url)) return std::string();
  const std::optional<std::string> scheme = SchemeOf(url);
  if (!scheme) return std::string();
  const size_t afterScheme = scheme->size() + 1;
  if (url.compare(afterScheme, 2, "//") != 0) return std::string();
  const size_t start = afterScheme + 2;
  const size_t end = url.find_first_of("/?#\\", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);

  std::string host;
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::string();
    host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::string();
      port = rest.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  // Percent signs in a host are decoded by some parsers and not by others.
  if (host.empty() || host.find('%') != std::string::npos) return std::string();
  if (!std::all_of(port.begin(), port.end(),
                   [](unsigned char c) { return std::isdigit(c) != 0; }))
    return std::string();
  port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
  if (port == DefaultPort(*scheme)) port.clear();

  std::string origin = *scheme + "://" + Lower(host);
  if (!port.empty()) origin += ":" + port;
  return origin;
}

std::string PageTrust::ForLog(const std::string& url) {
  std::string shown = url.substr(0, url.find_first_of("?#"));
  const size_t schemeEnd = shown.find("://");
  if (schemeEnd != std::string::npos) {
    const size_t start = schemeEnd + 3;
    const size_t end = shown.find_first_of("/\\", start);
    const size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) shown.erase(start, at + 1 - start);
  }
  if (shown.size() <= kLogBytes) return shown;
  // A page may make its address as long as it likes; the log stays small.
  return FitUtf8(shown, kLogBytes) + "...[cut, " + std::to_string(shown.size()) + " bytes]";
}

void PageTrust::LogRefused(const char* source, int line, const char* what,
                           const std::string& page, int browser) {
  static RefusalThrottle throttle;
  uint64_t omitted = 0;
  if (!throttle.Admit(std::string(what) + '\n' + std::to_string(browser),
                      RefusalThrottle::Clock::now(), omitted))
    return;
  Log entry(source, line, 2);
  entry.Stream() << what << ": " << ForLog(page);
  if (omitted) entry.Stream() << " (" << omitted << " more left out)";
}

RefusalThrottle::RefusalThrottle(Clock::duration interval) : interval_(interval) {}

bool RefusalThrottle::Admit(const std::string& key, Clock::time_point now, uint64_t& omitted) {
  // Entries whose interval has passed say nothing a new line would not; they
  // go once there are many, so that many pages cannot grow the map for good.
  const size_t kManyEntries = 1024;
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kManyEntries && !entries_.count(key)) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = now - it->second.last >= interval_ ? entries_.erase(it) : std::next(it);
    }
  }
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    entries_.emplace(key, Entry{now, 0});
    omitted = 0;
    return true;
  }
  Entry& entry = found->second;
  if (now - entry.last < interval_) {
    ++entry.omitted;
    return false;
  }
  omitted = entry.omitted;
  entry = Entry{now, 0};
  return true;
}

}  // namespace pontis
