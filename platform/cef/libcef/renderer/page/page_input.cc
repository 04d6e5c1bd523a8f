/*
 * Turns browser input, arriving as IPC argument lists, into DOM events dispatched in a page's
 * script context. Install evaluates an embedded script that adds UIEvent, MouseEvent, WheelEvent,
 * KeyboardEvent and FocusEvent to the global. That script also gives document.body a style whose
 * background setters send colours to repaint, and reroutes window.open and location to the native
 * Host. The script answers a control object with mouse, wheel, key and focus functions. Dispatch
 * reads the kind in index 0 and routes to MouseClick, Key, Fire or PageDragAndIme; Fire runs a
 * control function with handling_input_ set, which Host forwards with each open_window request.
 */
#include "libcef/renderer/page/page_input.h"

#include <cctype>
#include <vector>

#include "include/internal/cef_types.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/renderer/page/page_drag_ime.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace page {

namespace {

// The script URL given to Eval, so errors and stack frames from the input script carry this name.
const char kInputUrl[] = "pontis:page-input";

// Called with (global, host); answers the control object. Events made here
// from the user's input are trusted; those a page makes are not.
const char kInputScript[] = R"JS((function (global, host) {
"use strict";

function hidden(object, name, value) {
  Object.defineProperty(object, name,
      { value: value, writable: true, configurable: true, enumerable: false });
}

var Event = global.Event;
var document = global.document;
var trusted = new WeakSet();
var fields = new WeakMap();

function own(event) {
  var f = fields.get(event);
  if (!f) throw new TypeError("Illegal invocation");
  return f;
}

function getters(cls, names) {
  names.forEach(function (name) {
    Object.defineProperty(cls.prototype, name, {
      get: function () { return own(this)[name]; }, configurable: true, enumerable: true
    });
  });
}

function numbers(f, init, names) {
  names.forEach(function (n) { f[n] = Number(init[n]) || 0; });
}

function flags(f, init, names) {
  names.forEach(function (n) { f[n] = !!init[n]; });
}

var MODIFIERS = ["ctrlKey", "shiftKey", "altKey", "metaKey"];
var MODIFIER_NAMES = { Control: "ctrlKey", Shift: "shiftKey", Alt: "altKey", Meta: "metaKey" };

function modifierState(key) {
  var name = MODIFIER_NAMES[key];
  return name ? own(this)[name] : key === "CapsLock" ? !!own(this).capsLock : false;
}

class UIEvent extends Event {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    fields.set(this, { detail: Number(init.detail) || 0, view: init.view || null });
  }
  get isTrusted() { return trusted.has(this); }
}
getters(UIEvent, ["detail", "view"]);

class MouseEvent extends UIEvent {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    var f = own(this);
    numbers(f, init, ["screenX", "screenY", "clientX", "clientY", "button", "buttons",
                      "movementX", "movementY"]);
    flags(f, init, MODIFIERS);
    f.relatedTarget = init.relatedTarget || null;
  }
  get x() { return this.clientX; }
  get y() { return this.clientY; }
  get pageX() { return this.clientX; }
  get pageY() { return this.clientY; }
  get offsetX() { return this.clientX; }
  get offsetY() { return this.clientY; }
  get which() { return this.button + 1; }
  getModifierState(key) { return modifierState.call(this, key); }
}
getters(MouseEvent, ["screenX", "screenY", "clientX", "clientY", "button", "buttons",
                     "movementX", "movementY", "relatedTarget"].concat(MODIFIERS));

class WheelEvent extends MouseEvent {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    numbers(own(this), init, ["deltaX", "deltaY", "deltaZ", "deltaMode"]);
  }
}
WheelEvent.DOM_DELTA_PIXEL = 0;
WheelEvent.DOM_DELTA_LINE = 1;
WheelEvent.DOM_DELTA_PAGE = 2;
getters(WheelEvent, ["deltaX", "deltaY", "deltaZ", "deltaMode"]);

class KeyboardEvent extends UIEvent {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    var f = own(this);
    f.key = init.key === undefined ? "" : String(init.key);
    f.code = init.code === undefined ? "" : String(init.code);
    numbers(f, init, ["location", "keyCode", "charCode"]);
    flags(f, init, MODIFIERS.concat(["repeat", "isComposing", "capsLock"]));
  }
  get which() { return own(this).keyCode || own(this).charCode; }
  getModifierState(key) { return modifierState.call(this, key); }
}
KeyboardEvent.DOM_KEY_LOCATION_STANDARD = 0;
KeyboardEvent.DOM_KEY_LOCATION_LEFT = 1;
KeyboardEvent.DOM_KEY_LOCATION_RIGHT = 2;
KeyboardEvent.DOM_KEY_LOCATION_NUMPAD = 3;
getters(KeyboardEvent, ["key", "code", "location", "keyCode", "charCode", "repeat",
                        "isComposing"].concat(MODIFIERS));

class FocusEvent extends UIEvent {
  constructor(type, init) {
    super(type, init);
    own(this).relatedTarget = (init && init.relatedTarget) || null;
  }
}
getters(FocusEvent, ["relatedTarget"]);

hidden(global, "UIEvent", UIEvent);
hidden(global, "MouseEvent", MouseEvent);
hidden(global, "WheelEvent", WheelEvent);
hidden(global, "KeyboardEvent", KeyboardEvent);
hidden(global, "FocusEvent", FocusEvent);

// ---- the body's background --------------------------------------------------

var NAMED = {
  transparent: 0x00000000, black: 0xff000000, white: 0xffffffff, red: 0xffff0000,
  green: 0xff008000, lime: 0xff00ff00, blue: 0xff0000ff, yellow: 0xffffff00,
  gray: 0xff808080, grey: 0xff808080, silver: 0xffc0c0c0, maroon: 0xff800000,
  purple: 0xff800080, fuchsia: 0xffff00ff, magenta: 0xffff00ff, navy: 0xff000080,
  teal: 0xff008080, aqua: 0xff00ffff, cyan: 0xff00ffff, olive: 0xff808000,
  orange: 0xffffa500
};

function clampByte(v) { return Math.max(0, Math.min(255, Math.round(v))); }

function component(text, scale) {
  text = text.trim();
  var percent = /%$/.test(text);
  var v = parseFloat(text);
  if (!isFinite(v)) return null;
  return percent ? v * scale / 100 : v;
}

function argb(a, r, g, b) {
  return ((clampByte(a) << 24) | (clampByte(r) << 16) | (clampByte(g) << 8) | clampByte(b)) >>> 0;
}

function parseColour(token) {
  if (Object.prototype.hasOwnProperty.call(NAMED, token)) return NAMED[token];
  var m = /^#([0-9a-f]{3,8})$/.exec(token);
  if (m) {
    var h = m[1];
    if (h.length === 3 || h.length === 4) h = h.replace(/./g, "$&$&");
    if (h.length !== 6 && h.length !== 8) return null;
    var n = parseInt(h.substr(0, 6), 16);
    var alpha = h.length === 8 ? parseInt(h.substr(6, 2), 16) : 255;
    return argb(alpha, n >> 16 & 255, n >> 8 & 255, n & 255);
  }
  m = /^rgba?\(([^)]*)\)$/.exec(token);
  if (m) {
    var parts = m[1].split(/\s*[,\/]\s*|\s+/).filter(function (p) { return p !== ""; });
    if (parts.length !== 3 && parts.length !== 4) return null;
    var rgb = parts.slice(0, 3).map(function (p) { return component(p, 255); });
    var a = parts.length === 4 ? component(parts[3], 1) : 1;
    if (rgb.indexOf(null) >= 0 || a === null) return null;
    return argb(a * 255, rgb[0], rgb[1], rgb[2]);
  }
  return null;
}

// The first colour in a background value; an empty value is the default.
function colourOf(value) {
  var text = String(value).trim().toLowerCase();
  if (text === "") return 0xffffffff;
  var tokens = text.match(/rgba?\([^)]*\)|#[0-9a-z]+|[a-z]+/g) || [];
  for (var i = 0; i < tokens.length; i++) {
    var c = parseColour(tokens[i]);
    if (c !== null) return c;
  }
  return null;
}

function makeStyle() {
  var values = {};
  var style = {};
  function property(name) {
    Object.defineProperty(style, name, {
      get: function () { return values[name] || ""; },
      set: function (v) {
        v = v == null ? "" : String(v);
        values[name] = v;
        var c = colourOf(v);
        if (c !== null) host.repaint(c);
      },
      enumerable: true
    });
  }
  property("background");
  property("backgroundColor");
  var CSS_NAMES = { "background": "background", "background-color": "backgroundColor" };
  hidden(style, "setProperty", function (name, value) {
    var key = CSS_NAMES[String(name).toLowerCase()];
    if (key) style[key] = value;
  });
  hidden(style, "getPropertyValue", function (name) {
    var key = CSS_NAMES[String(name).toLowerCase()];
    return key ? style[key] : "";
  });
  return style;
}

var body = document.body;
if (body == null) {
  body = Object.create(global.EventTarget.prototype);
  Object.defineProperties(body, {
    tagName: { value: "BODY", enumerable: true },
    nodeName: { value: "BODY", enumerable: true }
  });
  Object.defineProperty(document, "body", { value: body, enumerable: true, configurable: true });
}
if (!body.style) Object.defineProperty(body, "style", { value: makeStyle(), enumerable: true });

// ---- window.open --------------------------------------------------------------

hidden(global, "open", function open(url, name, features) {
  host.openWindow(url === undefined ? "" : String(url),
                  name === undefined ? "" : String(name),
                  features !== undefined && String(features) !== "");
  // Popups are separate pages here: the opener gets no handle on them.
  return null;
});

// ---- location: the page navigates itself -----------------------------------------

var location = global.location;
var here = location.href;
function go(url) { host.navigate(String(url)); }
Object.defineProperty(location, "href",
    { get: function () { return here; }, set: go, enumerable: true, configurable: true });
["assign", "replace"].forEach(function (name) {
  Object.defineProperty(location, name,
      { value: go, writable: true, configurable: true, enumerable: false });
});
Object.defineProperty(location, "reload", { value: function () { go(here); }, writable: true,
                                            configurable: true, enumerable: false });
Object.defineProperty(global, "location",
    { get: function () { return location; }, set: go, configurable: true, enumerable: false });

// ---- controls -------------------------------------------------------------------

function modifierFlags(f, modifiers) {
  f.shiftKey = !!(modifiers & 2);
  f.ctrlKey = !!(modifiers & 4);
  f.altKey = !!(modifiers & 8);
  f.metaKey = !!(modifiers & 128);
  return f;
}

function fire(event) {
  trusted.add(event);
  return document.dispatchEvent(event);
}

var CANCELABLE = { mousedown: true, mouseup: true, click: true, dblclick: true,
                   mousemove: true, wheel: true, keydown: true, keypress: true, keyup: true };

function base(type) {
  return { bubbles: type !== "mouseleave" && type !== "focus" && type !== "blur",
           cancelable: !!CANCELABLE[type], view: global };
}

return {
  mouse: function (type, x, y, button, buttons, detail, modifiers) {
    var init = modifierFlags(base(type), modifiers);
    init.clientX = init.screenX = x;
    init.clientY = init.screenY = y;
    init.button = button;
    init.buttons = buttons;
    init.detail = detail;
    return fire(new MouseEvent(type, init));
  },
  wheel: function (x, y, deltaX, deltaY, buttons, modifiers) {
    var init = modifierFlags(base("wheel"), modifiers);
    init.clientX = init.screenX = x;
    init.clientY = init.screenY = y;
    init.buttons = buttons;
    init.deltaX = deltaX;
    init.deltaY = deltaY;
    init.deltaMode = 0;
    fire(new WheelEvent("wheel", init));
  },
  key: function (type, key, keyCode, charCode, modifiers, location, composing) {
    var init = modifierFlags(base(type), modifiers);
    init.isComposing = !!composing;
    init.key = key;
    init.keyCode = keyCode;
    init.charCode = charCode;
    init.location = location;
    init.capsLock = !!(modifiers & 1);
    fire(new KeyboardEvent(type, init));
  },
  focus: function (type) {
    fire(new FocusEvent(type, base(type)));
  }
};
}))JS";

// CEF's event flags.
constexpr uint32_t kLeftButton = EVENTFLAG_LEFT_MOUSE_BUTTON;
constexpr uint32_t kMiddleButton = EVENTFLAG_MIDDLE_MOUSE_BUTTON;
constexpr uint32_t kRightButton = EVENTFLAG_RIGHT_MOUSE_BUTTON;
// Key turns this flag into DOM location 3; no other location is ever produced.
constexpr uint32_t kKeyPad = EVENTFLAG_IS_KEY_PAD;

// The DOM's buttons bits: 1 primary, 2 secondary, 4 auxiliary.
int ButtonsOf(uint32_t modifiers) {
  int buttons = 0;
  // Each CEF button flag sets one DOM bit, e.g. modifiers with the left and middle flags give 1 |
  // 4 = 5.
  if (modifiers & kLeftButton) buttons |= 1;
  if (modifiers & kRightButton) buttons |= 2;
  if (modifiers & kMiddleButton) buttons |= 4;
  return buttons;
}

// CEF's button (left 0, middle 1, right 2) as the DOM numbers it, and its
// buttons bit.
int DomButton(int button) { return button == MBT_MIDDLE ? 1 : button == MBT_RIGHT ? 2 : 0; }
// Any button other than middle or right counts as primary. MBT_RIGHT gives DOM button 2 and bit 2;
// MBT_MIDDLE gives DOM button 1 but bit 4.
int ButtonBit(int button) { return button == MBT_MIDDLE ? 4 : button == MBT_RIGHT ? 2 : 1; }

// Keys of a Mac keyboard (virtual key codes) and the key codes pages read.
struct MacKey {
  // The platform's virtual key code, as Dispatch receives it in the native key code field.
  int native;
  // The Windows-style key code that pages read from keyCode and which.
  int key_code;
};
// Searched linearly by KeyCodeForMacKey. Native codes missing from the table answer 0, and several
// native codes share one key code, e.g. 56 and 60 both give 16.
constexpr MacKey kMacKeys[] = {
    {0, 'A'},   {1, 'S'},   {2, 'D'},   {3, 'F'},   {4, 'H'},   {5, 'G'},   {6, 'Z'},
    {7, 'X'},   {8, 'C'},   {9, 'V'},   {11, 'B'},  {12, 'Q'},  {13, 'W'},  {14, 'E'},
    {15, 'R'},  {16, 'Y'},  {17, 'T'},  {18, '1'},  {19, '2'},  {20, '3'},  {21, '4'},
    {22, '6'},  {23, '5'},  {24, 187},  {25, '9'},  {26, '7'},  {27, 189},  {28, '8'},
    {29, '0'},  {30, 221},  {31, 'O'},  {32, 'U'},  {33, 219},  {34, 'I'},  {35, 'P'},
    {36, 13},   {37, 'L'},  {38, 'J'},  {39, 222},  {40, 'K'},  {41, 186},  {42, 220},
    {43, 188},  {44, 191},  {45, 'N'},  {46, 'M'},  {47, 190},  {48, 9},    {49, 32},
    {50, 192},  {51, 8},    {53, 27},   {54, 93},   {55, 91},   {56, 16},   {57, 20},
    {58, 18},   {59, 17},   {60, 16},   {61, 18},   {62, 17},   {65, 110},  {67, 106},
    {69, 107},  {71, 12},   {75, 111},  {76, 13},   {78, 109},  {81, 187},  {82, 96},
    {83, 97},   {84, 98},   {85, 99},   {86, 100},  {87, 101},  {88, 102},  {89, 103},
    {91, 104},  {92, 105},  {96, 116},  {97, 117},  {98, 118},  {99, 114},  {100, 119},
    {101, 120}, {103, 122}, {109, 121}, {111, 123}, {115, 36},  {116, 33},  {117, 46},
    {118, 115}, {119, 35},  {120, 113}, {121, 34},  {122, 112}, {123, 37},  {124, 39},
    {125, 40},  {126, 38},
};

// The key attribute of keys that produce no character, by key code.
const char* NamedKey(int key_code) {
  // Any code not listed answers nullptr, and KeyName then falls back to "Unidentified".
  switch (key_code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 12: return "Clear";
    case 13: return "Enter";
    case 16: return "Shift";
    case 17: return "Control";
    case 18: return "Alt";
    case 20: return "CapsLock";
    case 27: return "Escape";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "ArrowLeft";
    case 38: return "ArrowUp";
    case 39: return "ArrowRight";
    case 40: return "ArrowDown";
    case 46: return "Delete";
    // Both 91 and 93 report "Meta".
    case 91:
    case 93: return "Meta";
    default: return nullptr;
  }
}

// Characters that keys report but that name a key rather than text.
const char* NamedCharacter(char16_t c) {
  // KeyName consults this only after IsText has rejected the character, so only control and
  // private-range characters reach it.
  switch (c) {
    // Two different characters, 8 and 127, both name Backspace; likewise 13 and 3 both name Enter.
    case 8:
    case 127: return "Backspace";
    case 9: return "Tab";
    case 13:
    case 3: return "Enter";
    case 27: return "Escape";
    // These private-range characters are rejected by IsText, so they are named here as navigation
    // keys.
    case 0xF700: return "ArrowUp";
    case 0xF701: return "ArrowDown";
    case 0xF702: return "ArrowLeft";
    case 0xF703: return "ArrowRight";
    case 0xF728: return "Delete";
    case 0xF729: return "Home";
    case 0xF72B: return "End";
    case 0xF72C: return "PageUp";
    case 0xF72D: return "PageDown";
    default: return nullptr;
  }
}

bool IsText(char16_t c) {
  // Rejects controls below 0x20, 0x7F, the F700–F8FF range and lone surrogate halves, which Utf8
  // could not encode on their own. For example 'a' (0x61) passes, while 0x0D fails and becomes
  // "Enter" through NamedCharacter.
  return c >= 0x20 && c != 0x7F && !(c >= 0xF700 && c <= 0xF8FF) && !(c >= 0xD800 && c <= 0xDFFF);
}

// Encodes one UTF-16 unit as one to three UTF-8 bytes. For example 0xE9 gives 0xC0 | (0xE9 >> 6) =
// 0xC3, then 0x80 | 0x29 = 0xA9.
std::string Utf8(char16_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// The key attribute: the character when it is text, else the key's name.
std::string KeyName(char16_t character, int key_code) {
  // Text wins over the key code, so a character 'A' gives "A" whatever key was pressed.
  if (IsText(character)) return Utf8(character);
  if (const char* name = NamedCharacter(character)) return name;
  // Key codes 112..123 become F1..F12, e.g. 116 gives "F" + "5" = "F5".
  if (key_code >= 112 && key_code <= 123) return "F" + std::to_string(key_code - 111);
  if (const char* name = NamedKey(key_code)) return name;
  return "Unidentified";
}

// True only for a leading letter followed by letters, digits, '+', '-' or '.' up to a ':'. So
// "mailto:x" is true, "a/b:c" stops at '/' and is false, and "abc" without a colon is false.
bool HasScheme(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

// Splits on '/', drops "." segments and lets ".." pop the previous segment, never past the root.
// For example "/a/b/../c/." keeps [a, c]; the last segment was a dot segment, so the result is
// "/a/c/".
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) start = 1;
  bool trailing = false;
  // The loop runs while start is at most the size, so a final '/' yields an empty last segment:
  // "/a/" keeps [a, ""] and rebuilds as "/a/".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    trailing = false;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else {
      out.push_back(segment);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += "/";
    result += out[i];
  }
  // The trailing slash is added only when a segment remains: "/.." leaves nothing and gives just
  // "/".
  if (trailing && !out.empty()) result += "/";
  return result;
}

}  // namespace

// ---- The host functions the script calls -------------------------------------

class PageInput::Host : public CefV8Handler {
 public:
  // input_ is a back pointer to the owning PageInput, read only for its handling_input_ flag and
  // cleared by Detach.
  Host(std::string page_url, PageViewCalls requests, PageInput* input)
      : page_url_(std::move(page_url)), requests_(std::move(requests)), input_(input) {}
  // The page has gone: nothing more is asked of the browser, and nothing
  // here keeps it alive while the script engine still holds this handler.
  void Detach() {
    // Execute checks input_ first, so after this every name returns false as unhandled.
    input_ = nullptr;
    requests_ = PageViewCalls();
  }
  // What the page may ask of the browser, for the other parts of the page.
  PageViewCalls calls() const { return requests_; }

  // Dispatches by name and argument count. A known name with the right count returns true even
  // when its callback is unset, while an unknown name or a wrong count returns false.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
               CefRefPtr<CefV8Value>&, CefString&) override {
    if (!input_) return false;
    // An empty URL is passed on unresolved. The last argument tells the browser whether the call
    // came while Fire or Dispatch was delivering user input.
    if (name == "openWindow" && args.size() == 3) {
      const std::string url = args[0]->GetStringValue().ToString();
      if (requests_.open_window) {
        requests_.open_window(url.empty() ? url : ResolveUrl(page_url_, url),
                              args[1]->GetStringValue().ToString(), args[2]->GetBoolValue(),
                              input_->handling_input_);
      }
      return true;
    }
    if (name == "navigate" && args.size() == 1) {
      const std::string url = args[0]->GetStringValue().ToString();
      // An empty URL is ignored, so setting location to "" does nothing.
      if (requests_.navigate && !url.empty()) requests_.navigate(ResolveUrl(page_url_, url));
      return true;
    }
    if (name == "repaint" && args.size() == 1) {
      // The script's argb() yields an unsigned 32-bit value that arrives as a double. The range
      // check keeps the cast to uint32_t defined.
      const double argb = args[0]->GetDoubleValue();
      if (requests_.repaint && argb >= 0 && argb <= 4294967295.0)
        requests_.repaint(static_cast<uint32_t>(argb));
      return true;
    }
    return false;
  }

 private:
  const std::string page_url_;
  // Copied out by calls() for PageDragAndIme before any Detach, so both parts make their requests
  // through the same callbacks.
  PageViewCalls requests_;
  PageInput* input_;
  IMPLEMENT_REFCOUNTING(Host);
};

// Host is created before Eval so the script's host functions bind to it. Every failure answers
// nullptr, and destroying the half-built PageInput detaches that Host.
std::unique_ptr<PageInput> PageInput::Install(CefRefPtr<CefV8ContextImpl> context,
                                              const std::string& page_url,
                                              PageViewCalls requests) {
  std::unique_ptr<PageInput> input(new PageInput());
  input->context_ = context;
  input->host_ = new Host(page_url, std::move(requests), input.get());
  // Without entering the context, Eval and the factory call cannot run.
  if (!context->Enter()) return nullptr;
  CefRefPtr<CefV8Value> factory;
  CefRefPtr<CefV8Exception> exception;
  // The script is one function expression, so a successful Eval must yield a function. The factory
  // is then called with (global, host).
  if (context->Eval(kInputScript, kInputUrl, 1, factory, exception) && factory->IsFunction()) {
    CefRefPtr<CefV8Value> host = CefV8Value::CreateObject(nullptr, nullptr);
    // All three functions share one handler, which tells them apart by the name passed to Execute.
    for (const char* name : {"openWindow", "navigate", "repaint"})
      host->SetValue(name, CefV8Value::CreateFunction(name, input->host_.get()),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    input->controls_ = factory->ExecuteFunction(nullptr, {context->GetGlobal(), host});
  }
  // Exit is reached on every path after a successful Enter, whether or not Eval succeeded.
  context->Exit();
  // A failed Eval, a non-function result or a factory that answers no object all end here with
  // nullptr.
  if (!input->controls_ || !input->controls_->IsObject()) return nullptr;
  // Drag and input-method handling is installed after the controls exist; if it fails, the whole
  // input is discarded.
  input->drag_ime_ = PageDragAndIme::Install(context, input->host_->calls());
  if (!input->drag_ime_) return nullptr;
  return input;
}

PageInput::~PageInput() {
  // The script engine may still hold the handler after this object is freed; Detach stops it
  // reaching into freed memory.
  if (host_) host_->Detach();
}

// Answers true only when the control returns boolean true. For "mouse" that is dispatchEvent's
// result, which is false when a listener cancels a cancelable event. wheel, key and focus return
// undefined, so Fire answers false for them.
bool PageInput::Fire(const char* control, const CefV8ValueList& args) {
  // Once the page's context or the control object is gone, nothing is fired.
  if (!context_->IsValid() || !controls_->IsValid()) return false;
  CefRefPtr<CefV8Value> fn = controls_->GetValue(control);
  if (!fn || !fn->IsFunction()) return false;
  // Saving and restoring the outer value keeps the flag set when one Fire runs inside another.
  const bool outer = handling_input_;
  handling_input_ = true;
  // Listeners report their own exceptions to the console.
  CefRefPtr<CefV8Value> result = fn->ExecuteFunctionWithContext(context_, nullptr, args);
  handling_input_ = outer;
  return result && result->IsBool() && result->GetBoolValue();
}

void PageInput::MouseClick(int x, int y, uint32_t modifiers, int button, bool up, int clicks) {
  // The page's own drag has the mouse until it ends.
  if (drag_ime_->Dragging()) return;
  // The held buttons come from the modifiers, then this button is added on a press or removed on a
  // release. For example, a left release with only the left flag set gives 1 & ~1 = 0.
  const int bit = ButtonBit(button);
  // The buttons held after this press or release.
  int buttons = ButtonsOf(modifiers);
  buttons = up ? (buttons & ~bit) : (buttons | bit);
  const int dom = DomButton(button);
  auto mouse = [&](const char* type, int detail) {
    return Fire("mouse", {CefV8Value::CreateString(type), CefV8Value::CreateInt(x),
                          CefV8Value::CreateInt(y), CefV8Value::CreateInt(dom),
                          CefV8Value::CreateInt(buttons), CefV8Value::CreateInt(detail),
                          CefV8Value::CreateUInt(modifiers)});
  };
  // A press fires only mousedown; mouseup, click and dblclick all belong to the release.
  if (!up) {
    // A press the page lets through may become a drag.
    if (mouse("mousedown", clicks) && button == MBT_LEFT) drag_ime_->LeftPressed(x, y);
    return;
  }
  // The drag tracker learns of the left release before the page sees mouseup.
  if (button == MBT_LEFT) drag_ime_->LeftReleased();
  mouse("mouseup", clicks);
  // Only the primary button clicks.
  if (button != MBT_LEFT) return;
  mouse("click", clicks);
  // dblclick follows the click that carries a count of 2; a count of 3 fires only click.
  if (clicks == 2) mouse("dblclick", clicks);
}

// The key code is found in order: the Windows code, then the Mac table, then the character. For
// example, codes of 0 with character 'q' give 'Q' (81).
void PageInput::Key(int type, uint32_t modifiers, int windows_key_code, int native_key_code,
                    char16_t character) {
  const char* dom_type = type == KEYEVENT_KEYUP ? "keyup"
                         : type == KEYEVENT_CHAR ? "keypress"
                                                 : "keydown";
  int key_code = windows_key_code;
  if (!key_code) key_code = KeyCodeForMacKey(native_key_code);
  if (!key_code && character >= 'a' && character <= 'z') key_code = character - 'a' + 'A';
  if (!key_code && ((character >= 'A' && character <= 'Z') || (character >= '0' && character <= '9')))
    key_code = character;
  int char_code = 0;
  // For character events both keyCode and charCode become the character, e.g. 'a' gives 97 for
  // both.
  if (type == KEYEVENT_CHAR) {
    // A character event without text (a bare modifier) types nothing.
    if (!character) return;
    char_code = character;
    key_code = character;
  }
  const int location = (modifiers & kKeyPad) ? 3 : 0;
  // isComposing comes from the input-method state, so listeners can ignore keys that belong to a
  // composition.
  Fire("key", {CefV8Value::CreateString(dom_type),
               CefV8Value::CreateString(KeyName(character, key_code)),
               CefV8Value::CreateInt(key_code), CefV8Value::CreateInt(char_code),
               CefV8Value::CreateUInt(modifiers), CefV8Value::CreateInt(location),
               CefV8Value::CreateBool(drag_ime_->Composing())});
}

// Index 0 holds the input kind and the following indexes hold its fields. Lists too short for
// their kind are dropped without firing anything.
void PageInput::Dispatch(CefRefPtr<CefListValue> args) {
  if (!args || args->GetSize() < 1) return;
  switch (args->GetInt(0)) {
    case cef_ipc::kInputMouseClick:
      if (args->GetSize() < 7) return;
      MouseClick(args->GetInt(1), args->GetInt(2), static_cast<uint32_t>(args->GetInt(3)),
                 args->GetInt(4), args->GetBool(5), args->GetInt(6));
      break;
    case cef_ipc::kInputMouseMove: {
      // Moves are ignored while the page's own drag holds the mouse. A true index 4 means the
      // mouse left the view, which fires mouseleave; base() makes that event non-bubbling.
      if (args->GetSize() < 5 || drag_ime_->Dragging()) return;
      const uint32_t modifiers = static_cast<uint32_t>(args->GetInt(3));
      Fire("mouse", {CefV8Value::CreateString(args->GetBool(4) ? "mouseleave" : "mousemove"),
                     CefV8Value::CreateInt(args->GetInt(1)), CefV8Value::CreateInt(args->GetInt(2)),
                     CefV8Value::CreateInt(0), CefV8Value::CreateInt(ButtonsOf(modifiers)),
                     CefV8Value::CreateInt(0), CefV8Value::CreateUInt(modifiers)});
      // Only real moves reach the drag tracker, and they carry the same handling_input_ bracket
      // that Fire uses.
      if (!args->GetBool(4)) {
        const bool outer = handling_input_;
        handling_input_ = true;
        drag_ime_->MouseMoved(args->GetInt(1), args->GetInt(2), modifiers);
        handling_input_ = outer;
      }
      break;
    }
    case cef_ipc::kInputMouseWheel: {
      // The engine's deltas grow as the content moves down or right, the
      // DOM's as the view scrolls down or right.
      if (args->GetSize() < 6) return;
      const uint32_t modifiers = static_cast<uint32_t>(args->GetInt(3));
      // Each delta is negated, so an engine deltaY of -120 reaches the page as 120.
      Fire("wheel", {CefV8Value::CreateInt(args->GetInt(1)), CefV8Value::CreateInt(args->GetInt(2)),
                     CefV8Value::CreateDouble(-static_cast<double>(args->GetInt(4))),
                     CefV8Value::CreateDouble(-static_cast<double>(args->GetInt(5))),
                     CefV8Value::CreateInt(ButtonsOf(modifiers)),
                     CefV8Value::CreateUInt(modifiers)});
      break;
    }
    case cef_ipc::kInputKey:
      if (args->GetSize() < 7) return;
      Key(args->GetInt(1), static_cast<uint32_t>(args->GetInt(2)), args->GetInt(3),
          args->GetInt(4), static_cast<char16_t>(args->GetInt(5)));
      break;
    case cef_ipc::kInputFocus:
      if (args->GetSize() < 2) return;
      // A true index 1 fires focus and a false one fires blur; base() makes neither bubble.
      Fire("focus", {CefV8Value::CreateString(args->GetBool(1) ? "focus" : "blur")});
      break;
    default: {
      // Input methods and drags.
      const bool outer = handling_input_;
      handling_input_ = true;
      // Unknown kinds also land here, so the drag and input-method part decides what to accept.
      drag_ime_->Dispatch(args);
      handling_input_ = outer;
      break;
    }
  }
}

// ---- Helpers ---------------------------------------------------------------------

std::string ResolveUrl(const std::string& base, const std::string& relative) {
  if (HasScheme(relative)) return relative;
  const size_t colon = base.find(':');
  // A base with no scheme leaves the relative URL unchanged.
  if (colon == std::string::npos) return relative;
  const std::string scheme = base.substr(0, colon + 1);
  // A network-path reference such as "//x/y" keeps only the base's scheme.
  if (relative.compare(0, 2, "//") == 0) return scheme + relative;
  // The base split into authority, path and what follows.
  size_t path_start = colon + 1;
  // The authority is skipped only when "//" follows the colon. Otherwise, as in "about:blank", the
  // path starts right after the colon.
  if (base.compare(path_start, 2, "//") == 0) {
    path_start = base.find_first_of("/?#", path_start + 2);
    if (path_start == std::string::npos) path_start = base.size();
  }
  const std::string prefix = base.substr(0, path_start);
  const size_t rest = base.find_first_of("?#", path_start);
  const std::string path =
      base.substr(path_start, rest == std::string::npos ? std::string::npos : rest - path_start);
  // An empty reference answers the base without its fragment.
  if (relative.empty()) return base.substr(0, base.find('#'));
  if (relative[0] == '#') return base.substr(0, base.find('#')) + relative;
  // A query-only reference keeps the base path but replaces its query and drops its fragment.
  if (relative[0] == '?') return prefix + path + relative;
  const size_t tail = relative.find_first_of("?#");
  const std::string rel_path = relative.substr(0, tail);
  const std::string suffix = tail == std::string::npos ? std::string() : relative.substr(tail);
  std::string merged;
  // rel_path cannot be empty here: relative is non-empty and does not start with '?' or '#'.
  if (rel_path[0] == '/') {
    merged = rel_path;
  } else {
    const size_t slash = path.rfind('/');
    merged = (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + rel_path;
  }
  return prefix + RemoveDotSegments(merged) + suffix;
}

// A linear search that answers 0 when the code is absent; Key then tries the character instead.
int KeyCodeForMacKey(int native_key_code) {
  for (const MacKey& key : kMacKeys) {
    if (key.native == native_key_code) return key.key_code;
  }
  return 0;
}

}  // namespace page
