// File-name extensions and the MIME types the engine gives them.
#include <cctype>
#include <string>

#include "include/cef_parser.h"

namespace {

// One row of the lookup table: a lower-case extension without its dot, and the MIME type returned
// for it.
struct MimeEntry {
  const char* extension;
  const char* mime;
};

// CefGetMimeType searches this table front to back, so if an extension were listed twice the first
// row would win. Several extensions may share one type, as htm and html do.
constexpr MimeEntry kMimeTypes[] = {
    {"txt", "text/plain"},        {"text", "text/plain"},       {"html", "text/html"},
    {"htm", "text/html"},         {"shtml", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"csv", "text/csv"},
    {"xml", "text/xml"},          {"json", "application/json"}, {"pdf", "application/pdf"},
    {"rtf", "application/rtf"},   {"zip", "application/zip"},   {"gz", "application/gzip"},
    {"tgz", "application/gzip"},  {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"bmp", "image/bmp"},
    {"webp", "image/webp"},       {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
    {"tif", "image/tiff"},        {"tiff", "image/tiff"},       {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},         {"ogg", "audio/ogg"},         {"m4a", "audio/x-m4a"},
    {"mp4", "video/mp4"},         {"m4v", "video/mp4"},         {"webm", "video/webm"},
    {"mov", "video/quicktime"},   {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"wasm", "application/wasm"},
};

}  // namespace

CefString CefGetMimeType(const CefString& extension) {
  std::string ext = extension.ToString();
  // Lower-cases the input byte by byte, so "PNG" finds "png"; the unsigned char cast keeps tolower
  // defined for bytes above 127. A leading dot is not stripped, so ".png" matches no row.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const MimeEntry& e : kMimeTypes) {
    if (ext == e.extension) return e.mime;
  }
  // An unknown or empty extension yields an empty string rather than a default type.
  return CefString();
}
