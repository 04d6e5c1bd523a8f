#include "libcef/renderer/page/html_document.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "libcef/common/utf8.h"

namespace page {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the five ASCII whitespace characters HTML uses; vertical tab is not among them.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The character references that attribute values and titles commonly use.
std::string DecodeEntities(const std::string& s) {
  static const std::map<std::string, const char*> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // With no ';', or one more than ten characters past the '&', the '&' is copied and the rest
    // follows as plain text; so "&amp" without a semicolon stays as is.
    if (semi == std::string::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string name = s.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const char* digits = name.c_str() + (hex ? 2 : 1);
      char* end = nullptr;
      unsigned long c = std::strtoul(digits, &end, hex ? 16 : 10);
      // Every character after "#" or "#x" must be a digit, and there must be at least one. "&#65;"
      // and "&#x41;" both give "A", while "&#x;" stays literal.
      if (end && *end == '\0' && *digits) {
        cef_internal::AppendUTF8(
            out, c == 0 || c > 0x10FFFF ? cef_internal::kReplacementCharacter
                                        : static_cast<char32_t>(c));
        i = semi;
        continue;
      }
    } else if (auto it = kNamed.find(name); it != kNamed.end()) {
      out += it->second;
      i = semi;
      continue;
    }
    // Unknown names such as "&copy;" keep their '&' and text unchanged.
    out.push_back('&');
  }
  return out;
}

size_t FindNoCase(const std::string& hay, const std::string& needle, size_t from) {
  auto it = std::search(hay.begin() + std::min(from, hay.size()), hay.end(), needle.begin(),
                        needle.end(), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// Reads the attributes of a start tag from |i| (just after its name) to its
// '>'; |i| ends after the '>'.
std::map<std::string, std::string> ReadAttributes(const std::string& html, size_t& i) {
  std::map<std::string, std::string> attrs;
  while (i < html.size()) {
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      ++i;
      break;
    }
    size_t start = i;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/')
      ++i;
    std::string name = Lower(html.substr(start, i - start));
    while (i < html.size() && IsSpace(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      // A quoted value ends at the same quote character. An unclosed quote takes the rest of the
      // input, and |i| stops at its end.
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char q = html[i++];
        size_t end = html.find(q, i);
        if (end == std::string::npos) end = html.size();
        value = html.substr(i, end - i);
        i = std::min(end + 1, html.size());
      } else {
        // An unquoted value ends only at whitespace or '>', so in "<a href=x/>" the value is "x/".
        start = i;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
        value = html.substr(start, i - start);
      }
    }
    // The first occurrence of a name wins. Nameless attributes are dropped, and values are
    // entity-decoded.
    if (!name.empty() && !attrs.count(name)) attrs[name] = DecodeEntities(value);
  }
  return attrs;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Removes "." and ".." segments of an absolute path.
std::string NormalizePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  // The loop runs up to size() so the segment after the last slash is read.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  return out;
}

std::string StripQueryAndFragment(const std::string& s) {
  size_t cut = s.find_first_of("?#");
  return cut == std::string::npos ? s : s.substr(0, cut);
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.', up to a ':'. It is stored
// lowercased; "./a:b" has none because its first character is not a letter.
bool HasScheme(const std::string& s, std::string* scheme) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') {
      *scheme = Lower(s.substr(0, i));
      return true;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

}  // namespace

HtmlDocument ParseHtml(const std::string& html) {
  HtmlDocument doc;
  bool have_title = false;
  size_t i = 0;
  int line = 1;
  size_t counted = 0;  // newlines counted up to here
  auto line_at = [&](size_t pos) {
    line += static_cast<int>(std::count(html.begin() + counted, html.begin() + pos, '\n'));
    counted = pos;
    return line;
  };

  while (true) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t end = html.find("-->", lt + 4);
      // An unterminated comment swallows the rest of the input.
      i = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    size_t name_end = lt + 1;
    while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end])))
      ++name_end;
    std::string tag = Lower(html.substr(lt + 1, name_end - lt - 1));
    // End tags, "<!DOCTYPE", and a lone '<' have no alphanumeric name. The scan moves past the '<'
    // alone, and the text after it is skipped as ordinary content.
    if (tag.empty()) {
      i = lt + 1;
      continue;
    }
    size_t after = name_end;
    std::map<std::string, std::string> attrs = ReadAttributes(html, after);

    // Elements whose text is raw: their content never holds tags.
    if (tag == "script" || tag == "title" || tag == "style" || tag == "textarea") {
      // An ASCII-case-insensitive search for the close tag. Without one, the content runs to the
      // end of the input.
      size_t close = FindNoCase(html, "</" + tag, after);
      if (close == std::string::npos) close = html.size();
      std::string content = html.substr(after, close - after);
      if (tag == "script") {
        HtmlScript script;
        auto src = attrs.find("src");
        if (src != attrs.end()) script.src = Trim(src->second);
        auto type = attrs.find("type");
        if (type != attrs.end()) script.type = type->second;
        script.code = content;
        // The line on which the content starts, just after the start tag's '>'.
        script.line = line_at(after);
        doc.scripts.push_back(std::move(script));
      } else if (tag == "title" && !have_title) {
        have_title = true;
        std::string text = DecodeEntities(content);
        std::string collapsed;
        // Whitespace runs become one space, and none is added at the start, so "  My \n Page "
        // ends as "My Page" after the trim.
        for (char c : text) {
          if (IsSpace(c)) {
            if (!collapsed.empty() && collapsed.back() != ' ') collapsed.push_back(' ');
          } else {
            collapsed.push_back(c);
          }
        }
        doc.title = Trim(collapsed);
      }
      size_t gt = html.find('>', close);
      i = gt == std::string::npos ? html.size() : gt + 1;
      continue;
    }
    // Takes onload from the first body tag that has one.
    if (tag == "body" && !doc.body_onload) {
      auto onload = attrs.find("onload");
      if (onload != attrs.end()) doc.body_onload = onload->second;
    }
    i = after;
  }
  return doc;
}

bool IsJavaScriptType(const std::string& type) {
  static const char* const kTypes[] = {
      "application/ecmascript", "application/javascript", "application/x-ecmascript",
      "application/x-javascript", "text/ecmascript",      "text/javascript",
      "text/javascript1.0",     "text/javascript1.1",     "text/javascript1.2",
      "text/javascript1.3",     "text/javascript1.4",     "text/javascript1.5",
      "text/jscript",           "text/livescript",        "text/x-ecmascript",
      "text/x-javascript"};
  std::string t = Lower(Trim(type));
  // An empty or all-space type counts as JavaScript. Otherwise the match is exact and
  // case-insensitive, so a type with parameters, such as "text/javascript; charset=utf-8", does
  // not match.
  if (t.empty()) return true;
  for (const char* k : kTypes) {
    if (t == k) return true;
  }
  return false;
}

std::string FileUrlToPath(const std::string& url) {
  std::string scheme;
  if (!HasScheme(url, &scheme) || scheme != "file") return std::string();
  std::string rest = StripQueryAndFragment(url.substr(5));
  if (rest.compare(0, 2, "//") != 0) return std::string();
  rest = rest.substr(2);
  size_t slash = rest.find('/');
  std::string host = Lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::string();
  if (slash == std::string::npos) return "/";
  return NormalizePath(PercentDecode(rest.substr(slash)));
}

std::string PathToFileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string ResolveScriptUrl(const std::string& page_url, const std::string& src) {
  if (Trim(src).empty()) return std::string();
  std::string scheme;
  if (HasScheme(src, &scheme)) {
    // An absolute src must itself be a file URL; it is rebuilt in the canonical encoding, and an
    // http or other scheme gives an empty result.
    if (scheme != "file") return std::string();
    std::string path = FileUrlToPath(src);
    return path.empty() ? std::string() : PathToFileUrl(path);
  }
  std::string page_path = FileUrlToPath(page_url);
  if (page_path.empty()) return std::string();
  std::string ref = StripQueryAndFragment(src);
  if (ref.compare(0, 2, "//") == 0) return ResolveScriptUrl(page_url, "file:" + ref);
  std::string path;
  if (!ref.empty() && ref[0] == '/') {
    path = ref;
  } else {
    path = page_path.substr(0, page_path.rfind('/') + 1) + ref;
  }
  return PathToFileUrl(NormalizePath(PercentDecode(path)));
}

}  // namespace page
