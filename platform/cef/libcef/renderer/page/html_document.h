// Just enough HTML reading to run a page's scripts: the scripts in document
// order, the title and the body's onload attribute.
#ifndef CEF_LIBCEF_RENDERER_PAGE_HTML_DOCUMENT_H_
#define CEF_LIBCEF_RENDERER_PAGE_HTML_DOCUMENT_H_

#include <optional>
#include <string>
#include <vector>

namespace page {

struct HtmlScript {
  // The src attribute, when present (the body is then ignored).
  std::optional<std::string> src;
  std::string type;
  // Inline body, and the 1-based line of the document where it starts.
  std::string code;
  int line = 1;
};

struct HtmlDocument {
  std::vector<HtmlScript> scripts;
  std::string title;
  std::optional<std::string> body_onload;
};

HtmlDocument ParseHtml(const std::string& html);

// Whether a script element's type attribute names JavaScript (classic
// scripts only: modules are not run).
bool IsJavaScriptType(const std::string& type);

// The local path of a file:// URL (percent-decoded, dot segments removed);
// empty for anything else or a host other than localhost.
std::string FileUrlToPath(const std::string& url);
// The file:// URL of an absolute local path.
std::string PathToFileUrl(const std::string& path);

// Resolves a script's src against the URL of its page. Answers the script's
// file URL; empty when |src| names something other than a local file.
std::string ResolveScriptUrl(const std::string& page_url, const std::string& src);

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_HTML_DOCUMENT_H_
