/*
 * Maps between uniform type identifiers, MIME types and filename extensions through one fixed
 * table. Tags are normalised before lookup: whitespace is trimmed and case lowered, and for MIME
 * types any parameters after ';' are dropped. A tag of a known class that matches no entry gets a
 * dynamic identifier built by hex-encoding the class and tag, while an unknown tag class gives
 * null. Each returned string comes from a fresh alloc and init.
 */
#include "macos/CoreServices.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "macos/NSString.h"

const CFStringRef kUTTagClassMIMEType = CFSTR("public.mime-type");
const CFStringRef kUTTagClassFilenameExtension = CFSTR("public.filename-extension");

namespace {

struct TypeEntry {
  const char* uti;
  const char* mime;
  // Unused slots hold null; the public.data row has none, so it is never found by extension.
  const char* extensions[3];
};

// Lower-case MIME types; the first extension is the preferred one.
constexpr TypeEntry kTypes[] = {
    {"public.plain-text", "text/plain", {"txt", "text", nullptr}},
    {"public.html", "text/html", {"html", "htm", nullptr}},
    {"public.css", "text/css", {"css", nullptr, nullptr}},
    {"com.netscape.javascript-source", "text/javascript", {"js", nullptr, nullptr}},
    {"public.comma-separated-values-text", "text/csv", {"csv", nullptr, nullptr}},
    {"public.rtf", "text/rtf", {"rtf", nullptr, nullptr}},
    {"public.xml", "application/xml", {"xml", nullptr, nullptr}},
    {"public.json", "application/json", {"json", nullptr, nullptr}},
    {"com.adobe.pdf", "application/pdf", {"pdf", nullptr, nullptr}},
    {"public.png", "image/png", {"png", nullptr, nullptr}},
    {"public.jpeg", "image/jpeg", {"jpeg", "jpg", nullptr}},
    {"com.compuserve.gif", "image/gif", {"gif", nullptr, nullptr}},
    {"public.tiff", "image/tiff", {"tiff", "tif", nullptr}},
    {"com.microsoft.bmp", "image/bmp", {"bmp", nullptr, nullptr}},
    {"public.svg-image", "image/svg+xml", {"svg", nullptr, nullptr}},
    {"org.webmproject.webp", "image/webp", {"webp", nullptr, nullptr}},
    {"com.microsoft.ico", "image/vnd.microsoft.icon", {"ico", nullptr, nullptr}},
    {"public.mp3", "audio/mpeg", {"mp3", nullptr, nullptr}},
    {"com.microsoft.waveform-audio", "audio/wav", {"wav", nullptr, nullptr}},
    {"public.mpeg-4-audio", "audio/mp4", {"m4a", nullptr, nullptr}},
    {"public.mpeg-4", "video/mp4", {"mp4", nullptr, nullptr}},
    {"com.apple.quicktime-movie", "video/quicktime", {"mov", nullptr, nullptr}},
    {"public.zip-archive", "application/zip", {"zip", nullptr, nullptr}},
    {"org.gnu.gnu-zip-archive", "application/gzip", {"gz", nullptr, nullptr}},
    {"com.microsoft.word.doc", "application/msword", {"doc", nullptr, nullptr}},
    {"org.openxmlformats.wordprocessingml.document",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     {"docx", nullptr, nullptr}},
    {"com.microsoft.excel.xls", "application/vnd.ms-excel", {"xls", nullptr, nullptr}},
    {"org.openxmlformats.spreadsheetml.sheet",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     {"xlsx", nullptr, nullptr}},
    {"com.microsoft.powerpoint.ppt", "application/vnd.ms-powerpoint", {"ppt", nullptr, nullptr}},
    {"org.openxmlformats.presentationml.presentation",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     {"pptx", nullptr, nullptr}},
    {"public.data", "application/octet-stream", {nullptr, nullptr, nullptr}},
};

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

CFStringRef Make(const std::string& text) {
  return NSString::alloc()->initWithUTF8String(text.c_str());
}

// Prefixes dyn. and writes each byte of tagClass=tag as two lower-case hex digits, e.g. tag class
// x with tag ab gives dyn.783d6162.
std::string Dynamic(const std::string& tagClass, const std::string& tag) {
  std::string out = "dyn.";
  char hex[3];
  for (unsigned char c : tagClass + "=" + tag) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

}  // namespace

CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef inTagClass, CFStringRef inTag,
                                                  CFStringRef) {
  if (!inTagClass || !inTag) return nullptr;
  const std::string tagClass = inTagClass->UTF8String();
  // Whitespace is trimmed for both classes before anything else.
  std::string tag = Trim(inTag->UTF8String());
  if (tagClass == kUTTagClassMIMEType->UTF8String()) {
    // Parameters are cut off, then trimmed again and lower-cased: " Text/HTML ; charset=utf-8"
    // becomes text/html and maps to public.html.
    tag = Lower(Trim(tag.substr(0, tag.find(';'))));
    // A tag that was only whitespace or only parameters yields null, not a dynamic identifier.
    if (tag.empty()) return nullptr;
    for (const TypeEntry& e : kTypes) {
      if (tag == e.mime) return Make(e.uti);
    }
  } else if (tagClass == kUTTagClassFilenameExtension->UTF8String()) {
    // One leading dot is dropped, so ".JPG" and "jpg" both map to public.jpeg.
    if (!tag.empty() && tag[0] == '.') tag.erase(0, 1);
    tag = Lower(tag);
    if (tag.empty()) return nullptr;
    for (const TypeEntry& e : kTypes) {
      for (const char* ext : e.extensions) {
        if (ext && tag == ext) return Make(e.uti);
      }
    }
  } else {
    // Unknown tag classes get null rather than a dynamic identifier.
    return nullptr;
  }
  // Reached only when a known class found no entry; the normalised tag is encoded, so "Foo" and
  // "foo" give the same identifier.
  return Make(Dynamic(tagClass, tag));
}

CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef inUTI, CFStringRef inTagClass) {
  if (!inUTI || !inTagClass) return nullptr;
  const std::string uti = inUTI->UTF8String();
  const std::string tagClass = inTagClass->UTF8String();
  for (const TypeEntry& e : kTypes) {
    // Exact, case-sensitive match; only the first matching row is consulted.
    if (uti != e.uti) continue;
    if (tagClass == kUTTagClassMIMEType->UTF8String()) return Make(e.mime);
    // public.data has no extensions, so asking it for one gives null while its MIME type is still
    // found.
    if (tagClass == kUTTagClassFilenameExtension->UTF8String() && e.extensions[0])
      return Make(e.extensions[0]);
    // Any other tag class for a known identifier gives null.
    return nullptr;
  }
  // Unknown identifiers, dynamic ones included, give null.
  return nullptr;
}
