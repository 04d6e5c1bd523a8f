/*
 * Loads one XML configuration file into memory and answers XPath queries against it as strings,
 * integers or lists of strings. The constructor reads the file's bytes itself, parses them with
 * network access off and errors silenced, and keeps the document in an Impl shared by every copy.
 * Query evaluates an expression under Impl's mutex and turns each matching node or scalar result
 * into text through NodeValue and CollectText. A file that cannot be read, is empty or does not
 * parse leaves no document, and every query then returns its default or an empty list.
 */
#include "korvel/ConfigUtil.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "korvel/UniqueFd.h"

namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
struct ObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};
struct CharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

// Text of a node's subtree, from text and CDATA nodes only: references to
// entities the document declares itself are not expanded.
void CollectText(const xmlNode* node, std::string& out) {
  // Walks the sibling list and recurses into elements, so the children of <a>x<b>y</b>z</a> give
  // "xyz" in document order; comments and processing instructions add nothing.
  for (; node; node = node->next) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (node->content) out.append(reinterpret_cast<const char*>(node->content));
        break;
      case XML_ELEMENT_NODE:
        CollectText(node->children, out);
        break;
      default:
        break;
    }
  }
}

// Gives the string value of one matched node: elements, attributes and the document join their
// descendant text, leaf nodes give their own content, a namespace node gives its URI, and any
// other type gives an empty string.
std::string NodeValue(const xmlNode* node) {
  std::string out;
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
      CollectText(node->children, out);
      break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      if (node->content) out = reinterpret_cast<const char*>(node->content);
      break;
    case XML_NAMESPACE_DECL: {
      const xmlNs* ns = reinterpret_cast<const xmlNs*>(node);
      if (ns->href) out = reinterpret_cast<const char*>(ns->href);
      break;
    }
    default:
      break;
  }
  return out;
}

// Reads a whole regular file (a configuration, so at most kMaxBytes).
bool ReadRegularFile(const std::string& path, std::string& out) {
  // 64 << 20 is 67108864 bytes, which also keeps the size within the int that xmlReadMemory takes.
  constexpr off_t kMaxBytes = 64 << 20;
  // Without waiting: a pipe is refused below, not waited on for a writer.
  korvel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxBytes) {
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), &out[got], out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error stops the loop, and the bytes got so far are kept.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);  // the file may have shrunk meanwhile
  return true;
}

// Accepts only optional surrounding spaces, tabs and line breaks, one optional sign and decimal
// digits in int range: " -42\n" gives -42, while "+", "12a" and "3000000000" are refused and leave
// out unchanged.
bool ParseInt(const std::string& text, int& out) {
  const char* ws = " \t\r\n";
  size_t first = text.find_first_not_of(ws);
  if (first == std::string::npos) return false;
  size_t last = text.find_last_not_of(ws);
  std::string digits = text.substr(first, last - first + 1);
  size_t sign = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
  if (digits.size() == sign) return false;
  for (size_t i = sign; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
  }
  errno = 0;
  long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

struct ConfigUtil::Impl {
  std::unique_ptr<xmlDoc, DocFree> doc;
  // Serializes queries from every copy of a ConfigUtil, since copies share this Impl.
  std::mutex mu;

  // Values of all matches, or none when the expression fails.
  std::vector<std::string> Query(const std::string& xpath, bool first_only) {
    std::vector<std::string> values;
    if (!doc || xpath.empty()) return values;
    std::lock_guard<std::mutex> lock(mu);
    std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(doc.get()));
    if (!ctx) return values;
    // Bad expressions answer the default, quietly. (The handler's argument type
    // differs between libxml2 versions.)
    ctx->error = [](void*, auto) {};
    std::unique_ptr<xmlXPathObject, ObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()));
    if (!result) return values;
    switch (result->type) {
      case XPATH_NODESET: {
        const xmlNodeSet* nodes = result->nodesetval;
        int count = nodes ? nodes->nodeNr : 0;
        for (int i = 0; i < count; ++i) {
          values.push_back(NodeValue(nodes->nodeTab[i]));
          if (first_only) break;
        }
        break;
      }
      case XPATH_STRING:
      case XPATH_NUMBER:
      case XPATH_BOOLEAN: {
        std::unique_ptr<xmlChar, CharFree> text(xmlXPathCastToString(result.get()));
        if (text) values.emplace_back(reinterpret_cast<const char*>(text.get()));
        break;
      }
      default:
        break;
    }
    return values;
  }
};

ConfigUtil::ConfigUtil(const std::string& path) : impl_(std::make_shared<Impl>()) {
  // Shared by all instances, so libxml2 is initialized once per process, by whichever constructor
  // runs first.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });

  // Read the bytes ourselves so the path is only ever a local file name.
  std::string bytes;
  if (!ReadRegularFile(path, bytes) || bytes.empty()) return;
  // XML_PARSE_NOCDATA merges CDATA sections into text nodes; a document that fails to parse leaves
  // doc null.
  impl_->doc.reset(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(),
                                 nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                              XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
}

ConfigUtil::~ConfigUtil() = default;
// Copies share impl_, so they query the same document and take the same lock.
ConfigUtil::ConfigUtil(const ConfigUtil&) = default;
ConfigUtil& ConfigUtil::operator=(const ConfigUtil&) = default;

bool ConfigUtil::IsLoaded() const { return impl_->doc != nullptr; }

std::string ConfigUtil::QueryStringValue(const std::string& xpath, const std::string& def) const {
  std::vector<std::string> values = impl_->Query(xpath, true);
  return values.empty() ? def : values.front();
}

int ConfigUtil::QueryIntValue(const std::string& xpath, int def) const {
  std::vector<std::string> values = impl_->Query(xpath, true);
  int value = def;
  // A missing match and text that ParseInt refuses both give def.
  return !values.empty() && ParseInt(values.front(), value) ? value : def;
}

std::vector<std::string> ConfigUtil::QueryStringValues(const std::string& xpath) const {
  return impl_->Query(xpath, false);
}
