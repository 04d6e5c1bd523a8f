// JSON text from pages and servers. Whatever the text, reading ends cleanly
// and within its nesting limit, and whatever is accepted writes as JSON
// that reads back to the same writing.
#include <string>

#include "fuzz_support.h"
#include "include/cef_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const auto options = static_cast<cef_json_parser_options_t>(in.Below(2));
  const bool wide = in.Bool();
  const std::string text = in.Rest();
  // Texts arrive both as UTF-8 and as UTF-16 (pairs of bytes, any units).
  CefString json;
  if (wide) {
    std::u16string units;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                            (static_cast<unsigned char>(text[i + 1]) << 8)));
    json = CefString(units);
  } else {
    json = CefString(text);
  }
  cef_json_parser_error_t error = JSON_NO_ERROR;
  CefString message;
  CefRefPtr<CefValue> value = CefParseJSONAndReturnError(json, options, error, message);
  FUZZ_CHECK((value != nullptr) == (error == JSON_NO_ERROR), "result and error disagree");
  FUZZ_CHECK(!value == !CefParseJSON(json, options), "the two readers disagree");
  if (!value) return 0;
  const CefString written = CefWriteJSON(value, JSON_WRITER_DEFAULT);
  // Non-finite doubles cannot be written; reading never makes them.
  FUZZ_CHECK(!written.empty(), "an accepted value cannot be written");
  CefRefPtr<CefValue> again = CefParseJSON(written, JSON_PARSER_RFC);
  FUZZ_CHECK(again, "written JSON does not read: %s", written.ToString().c_str());
  FUZZ_CHECK(CefWriteJSON(again, JSON_WRITER_DEFAULT) == written, "writing is not stable: %s",
             written.ToString().c_str());
  return 0;
}
