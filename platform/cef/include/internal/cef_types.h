// Enumerations and plain types shared by the engine's interfaces. The values
// are the engine's own and must not change.
#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_H_

#include <cstddef>
#include <cstdint>

// Fixed-width aliases; int64 is the type of query ids and task delays.
typedef int64_t int64;
typedef uint64_t uint64;
typedef int32_t int32;
typedef uint32_t uint32;

// A native view on this platform.
typedef void* cef_window_handle_t;
typedef void* cef_cursor_handle_t;
typedef void* cef_event_handle_t;
typedef cef_window_handle_t CefWindowHandle;
typedef cef_cursor_handle_t CefCursorHandle;
typedef cef_event_handle_t CefEventHandle;

typedef enum {
  PID_BROWSER,
  PID_RENDERER,
} cef_process_id_t;

// Values count up from VTYPE_INVALID at 0, so VTYPE_NULL is 1 and VTYPE_LIST is 8.
typedef enum {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
} cef_value_type_t;

// Each option is its own bit and they combine with |: pretty printing without binary values is 1 |
// 4 = 5, and JSON_WRITER_DEFAULT (0) sets none.
typedef enum {
  JSON_WRITER_DEFAULT = 0,
  JSON_WRITER_OMIT_BINARY_VALUES = 1 << 0,
  JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
  JSON_WRITER_PRETTY_PRINT = 1 << 2,
} cef_json_writer_options_t;

typedef enum {
  JSON_PARSER_RFC = 0,
  JSON_PARSER_ALLOW_TRAILING_COMMAS = 1 << 0,
} cef_json_parser_options_t;

// JSON_PARSE_ERROR_COUNT comes after the last error and so equals the number of codes before it, 9
// counting JSON_NO_ERROR.
typedef enum {
  JSON_NO_ERROR = 0,
  JSON_INVALID_ESCAPE,
  JSON_SYNTAX_ERROR,
  JSON_UNEXPECTED_TOKEN,
  JSON_TRAILING_COMMA,
  JSON_TOO_MUCH_NESTING,
  JSON_UNEXPECTED_DATA_AFTER_ROOT,
  JSON_UNSUPPORTED_ENCODING,
  JSON_UNQUOTED_DICTIONARY_KEY,
  JSON_PARSE_ERROR_COUNT
} cef_json_parser_error_t;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_H_
