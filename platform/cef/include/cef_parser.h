// JSON reading and writing for engine values.
#ifndef CEF_INCLUDE_CEF_PARSER_H_
#define CEF_INCLUDE_CEF_PARSER_H_

#include "include/cef_base.h"
#include "include/cef_values.h"

// Parses |json_string| (RFC 8259; JSON_PARSER_ALLOW_TRAILING_COMMAS also
// accepts a comma before a closing bracket or brace). Whole numbers that fit
// in 32 bits become VTYPE_INT, other numbers VTYPE_DOUBLE. Nesting deeper
// than 200 containers is refused. Answers null on any error.
CefRefPtr<CefValue> CefParseJSON(const CefString& json_string,
                                 cef_json_parser_options_t options);

// As CefParseJSON; on failure also reports the reason and a readable
// message with the line and column. On success the code is JSON_NO_ERROR and
// the message empty.
CefRefPtr<CefValue> CefParseJSONAndReturnError(
    const CefString& json_string,
    cef_json_parser_options_t options,
    cef_json_parser_error_t& error_code_out,
    CefString& error_msg_out);

// Writes |node| as compact JSON with dictionary keys sorted. Answers an empty
// string when |node| is null, holds a non-finite double, or holds a binary
// value (unless JSON_WRITER_OMIT_BINARY_VALUES, which skips them).
CefString CefWriteJSON(CefRefPtr<CefValue> node,
                       cef_json_writer_options_t options);

// The MIME type of a file-name extension (without the dot, any case), or
// empty for an extension the engine does not know.
CefString CefGetMimeType(const CefString& extension);

#endif  // CEF_INCLUDE_CEF_PARSER_H_
