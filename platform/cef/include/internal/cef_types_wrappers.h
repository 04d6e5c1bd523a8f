// Small value structures passed across the engine's interfaces.
#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

// Coordinates start at 0, and equality holds only when both x and y match.
class CefPoint {
 public:
  CefPoint() = default;
  CefPoint(int x, int y) : x(x), y(y) {}
  void Set(int x_val, int y_val) { x = x_val; y = y_val; }
  bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CefPoint& o) const { return !(*this == o); }
  int x = 0;
  int y = 0;
};

class CefSize {
 public:
  CefSize() = default;
  CefSize(int width, int height) : width(width), height(height) {}
  void Set(int w, int h) { width = w; height = h; }
  // A zero or negative dimension makes the size empty: CefSize(0, 10) and CefSize(-5, 3) are both
  // empty, CefSize(1, 1) is not.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize& o) const {
    return width == o.width && height == o.height;
  }
  bool operator!=(const CefSize& o) const { return !(*this == o); }
  int width = 0;
  int height = 0;
};

class CefRect {
 public:
  CefRect() = default;
  CefRect(int x, int y, int width, int height)
      : x(x), y(y), width(width), height(height) {}
  void Set(int x_val, int y_val, int w, int h) {
    x = x_val; y = y_val; width = w; height = h;
  }
  // Emptiness depends only on width and height; the origin is not looked at.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  // The test is half-open: the left and top edges are inside, the right and bottom edges outside.
  // CefRect(10, 20, 5, 5) contains (10, 20) and (14, 24) but not (15, 20). An empty rectangle
  // contains no point, since px < x + width fails whenever width is 0 or less.
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool Contains(const CefPoint& p) const { return Contains(p.x, p.y); }
  bool operator==(const CefRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const CefRect& o) const { return !(*this == o); }
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// from and to are stored as given; neither the constructor nor Set orders them, so CefRange(5, 2)
// keeps from 5 and to 2.
class CefRange {
 public:
  CefRange() = default;
  CefRange(int from, int to) : from(from), to(to) {}
  void Set(int from_val, int to_val) { from = from_val; to = to_val; }
  bool operator==(const CefRange& o) const {
    return from == o.from && to == o.to;
  }
  bool operator!=(const CefRange& o) const { return !(*this == o); }
  int from = 0;
  int to = 0;
};

// A calendar time in UTC.
struct CefTime {
  // Every field starts at 0, and nothing in this structure checks the ranges of the fields.
  int year = 0;
  int month = 0;
  int day_of_week = 0;
  int day_of_month = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The arguments the process was started with.
struct CefMainArgs {
  CefMainArgs() = default;
  // Only the pointer is kept: the argv array and its strings are not copied and must outlive every
  // use of the structure.
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

// Every field starts at zero or empty: the engine's default for it.
struct CefSettings {
  // size starts at the structure's own byte size through its initializer, so a default-constructed
  // instance already carries it.
  size_t size = sizeof(CefSettings);
  int no_sandbox = 0;
  CefString browser_subprocess_path;
  CefString framework_dir_path;
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString user_data_path;
  int persist_session_cookies = 0;
  int persist_user_preferences = 0;
  CefString user_agent;
  CefString product_version;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int pack_loading_disabled = 0;
  int remote_debugging_port = 0;
  int uncaught_exception_stack_size = 0;
  int ignore_certificate_errors = 0;
  int enable_net_security_expiration = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
  int single_process = 0;
};

struct CefRequestContextSettings {
  size_t size = sizeof(CefRequestContextSettings);
  CefString cache_path;
  int persist_session_cookies = 0;
  int persist_user_preferences = 0;
  int ignore_certificate_errors = 0;
  int enable_net_security_expiration = 0;
  CefString accept_language_list;
};

// Per-browser settings. The cef_state_t fields mean "engine default" at
// STATE_DEFAULT.
struct CefBrowserSettings {
  size_t size = sizeof(CefBrowserSettings);
  int windowless_frame_rate = 0;
  CefString standard_font_family;
  CefString fixed_font_family;
  CefString serif_font_family;
  CefString sans_serif_font_family;
  CefString cursive_font_family;
  CefString fantasy_font_family;
  int default_font_size = 0;
  int default_fixed_font_size = 0;
  int minimum_font_size = 0;
  int minimum_logical_font_size = 0;
  CefString default_encoding;
  cef_state_t remote_fonts = STATE_DEFAULT;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_open_windows = STATE_DEFAULT;
  cef_state_t javascript_close_windows = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t javascript_dom_paste = STATE_DEFAULT;
  cef_state_t plugins = STATE_DEFAULT;
  cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
  cef_state_t file_access_from_file_urls = STATE_DEFAULT;
  cef_state_t web_security = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
  cef_state_t text_area_resize = STATE_DEFAULT;
  cef_state_t tab_to_links = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t databases = STATE_DEFAULT;
  cef_state_t application_cache = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

// Where and how a browser is shown (this platform's form). All zero means a
// top-level window of the engine's own.
class CefWindowInfo {
 public:
  // A child view of |parent| at the given frame.
  void SetAsChild(CefWindowHandle parent, int x_val, int y_val, int w,
                  int h) {
    // SetAsChild sets only the parent, the frame and hidden; it leaves
    // windowless_rendering_enabled and transparent_painting_enabled as they were, so a structure
    // earlier set up by SetAsWindowless stays windowless.
    parent_view = parent;
    x = x_val;
    y = y_val;
    width = w;
    height = h;
    // Cleared so the child is shown even when hidden was set before.
    hidden = 0;
  }
  // Rendering goes to the client's render handler; |parent| is the view the
  // host's input comes from.
  void SetAsWindowless(CefWindowHandle parent, bool transparent) {
    // The frame fields and hidden are left untouched, so any position and size set earlier remain
    // in place.
    windowless_rendering_enabled = 1;
    parent_view = parent;
    // The bool becomes 1 or 0, the form the int flag fields use.
    transparent_painting_enabled = transparent ? 1 : 0;
  }

  CefString window_name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int hidden = 0;
  cef_window_handle_t parent_view = nullptr;
  int windowless_rendering_enabled = 0;
  int transparent_painting_enabled = 0;
  // Set by the engine: the browser's own view.
  cef_window_handle_t view = nullptr;
};

struct CefKeyEvent {
  // A default event is a raw key-down with no modifiers and zero key codes.
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32 modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  // Each character field holds a single UTF-16 code unit, so a character outside the Basic
  // Multilingual Plane does not fit in one.
  char16 character = 0;
  char16 unmodified_character = 0;
  int focus_on_editable_field = 0;
};

struct CefMouseEvent {
  CefMouseEvent() = default;
  // The constructor sets position and modifiers together; the default one leaves all three at 0.
  CefMouseEvent(int x_val, int y_val, uint32 mods)
      : x(x_val), y(y_val), modifiers(mods) {}
  int x = 0;
  int y = 0;
  uint32 modifiers = 0;
};

struct CefScreenInfo {
  CefScreenInfo() = default;
  // monochrome is stored as 1 or 0; a default instance has a scale factor of 0 and two empty
  // rectangles.
  CefScreenInfo(float scale, int depth_val, int depth_per_component_val,
                bool monochrome, const CefRect& rect_val,
                const CefRect& available)
      : device_scale_factor(scale),
        depth(depth_val),
        depth_per_component(depth_per_component_val),
        is_monochrome(monochrome ? 1 : 0),
        rect(rect_val),
        available_rect(available) {}
  float device_scale_factor = 0;
  int depth = 0;
  int depth_per_component = 0;
  int is_monochrome = 0;
  CefRect rect;
  CefRect available_rect;
};

struct CefCursorInfo {
  CefPoint hotspot;
  float image_scale_factor = 0;
  // buffer is a bare pointer: the structure never frees it, and copying the structure copies only
  // the address.
  void* buffer = nullptr;
  CefSize size;
};

struct CefDraggableRegion {
  CefDraggableRegion() = default;
  // draggable becomes 1 or 0 from the bool.
  CefDraggableRegion(const CefRect& bounds_val, bool draggable_val)
      : bounds(bounds_val), draggable(draggable_val ? 1 : 0) {}
  CefRect bounds;
  int draggable = 0;
};

// Position and size come as value and flag pairs that all start at 0, while the bar, scrollbar and
// resizable flags start at 1, so a default instance gives no position or size and turns those
// features on.
struct CefPopupFeatures {
  int x = 0;
  int xSet = 0;
  int y = 0;
  int ySet = 0;
  int width = 0;
  int widthSet = 0;
  int height = 0;
  int heightSet = 0;
  int menuBarVisible = 1;
  int statusBarVisible = 1;
  int toolBarVisible = 1;
  int locationBarVisible = 1;
  int scrollbarsVisible = 1;
  int resizable = 1;
  int fullscreen = 0;
  int dialog = 0;
};

struct CefCompositionUnderline {
  // range takes CefRange's from and to as given, with no ordering between them.
  CefRange range;
  cef_color_t color = 0;
  cef_color_t background_color = 0;
  int thick = 0;
};

struct CefCookie {
  CefString name;
  CefString value;
  CefString domain;
  CefString path;
  int secure = 0;
  int httponly = 0;
  CefTime creation;
  CefTime last_access;
  // All fields of a default cookie are zero or empty, its times included, and has_expires is 0.
  int has_expires = 0;
  CefTime expires;
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
