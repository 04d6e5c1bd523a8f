/*
 * Runs an embedded script in the page's V8 context that puts CompositionEvent, InputEvent,
 * DataTransfer and DragEvent on the global object and answers an object of control functions.
 * PageDragAndIme keeps that object and calls its controls by name through Call. Dispatch turns IME
 * and drag input records into those calls. composing_ and composition_ carry state from one IME
 * record to the next. The LeftPressed, MouseMoved and LeftReleased sequence arms a gesture whose
 * "dragstart" result leaves through calls_.start_drag, and dragging_ ties that to the later
 * source-ended records. DecodeDataUrl supplies the bytes of a dragged file.
 */
#include "libcef/renderer/page/page_drag_ime.h"

#include <cstdlib>
#include <vector>

#include "include/internal/cef_types.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace page {

namespace {

// The source URL given to Eval for kScript, so errors and stack frames from the embedded code
// carry this name.
const char kScriptUrl[] = "pontis:page-drag-ime";

// Called with the global object; answers the control object. Events made
// here from the user's input are trusted; those a page makes are not.
const char kScript[] = R"JS((function (global) {
"use strict";

function hidden(object, name, value) {
  Object.defineProperty(object, name,
      { value: value, writable: true, configurable: true, enumerable: false });
}

var document = global.document;
var UIEvent = global.UIEvent;
var MouseEvent = global.MouseEvent;
var trusted = new WeakSet();
var fields = new WeakMap();

function own(event) {
  var f = fields.get(event);
  if (!f) throw new TypeError("Illegal invocation");
  return f;
}

function text(value, fallback) {
  return value === undefined || value === null ? fallback : String(value);
}

class CompositionEvent extends UIEvent {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    fields.set(this, { data: text(init.data, "") });
  }
  get data() { return own(this).data; }
  get isTrusted() { return trusted.has(this); }
}

class InputEvent extends UIEvent {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    fields.set(this, { data: text(init.data, null), inputType: text(init.inputType, ""),
                       isComposing: !!init.isComposing });
  }
  get data() { return own(this).data; }
  get inputType() { return own(this).inputType; }
  get isComposing() { return own(this).isComposing; }
  get isTrusted() { return trusted.has(this); }
}

// ---- DataTransfer -------------------------------------------------------------

var EFFECTS = ["none", "copy", "link", "move"];
var ALLOWED = ["none", "copy", "copyLink", "copyMove", "link", "linkMove", "move", "all",
               "uninitialized"];
var transfers = new WeakMap();

function store(transfer) {
  var s = transfers.get(transfer);
  if (!s) throw new TypeError("Illegal invocation");
  return s;
}

function format(name) {
  name = String(name).toLowerCase();
  return name === "text" ? "text/plain" : name === "url" ? "text/uri-list" : name;
}

function firstUrl(list) {
  var lines = String(list).split(/\r?\n/);
  for (var i = 0; i < lines.length; i++) {
    if (lines[i] !== "" && lines[i].charAt(0) !== "#") return lines[i];
  }
  return "";
}

// Modes: "readwrite" while the page fills its own drag (dragstart),
// "readonly" during a drop, "protected" otherwise (types only).
class DataTransfer {
  constructor() {
    transfers.set(this, { data: new Map(), files: [], mode: "readwrite", dropEffect: "none",
                          explicit: false, effectAllowed: "uninitialized" });
  }
  get dropEffect() { return store(this).dropEffect; }
  set dropEffect(value) {
    value = String(value);
    if (EFFECTS.indexOf(value) < 0) return;
    var s = store(this);
    s.dropEffect = value;
    s.explicit = true;
  }
  get effectAllowed() { return store(this).effectAllowed; }
  set effectAllowed(value) {
    var s = store(this);
    if (s.mode === "readwrite" && ALLOWED.indexOf(String(value)) >= 0)
      s.effectAllowed = String(value);
  }
  get types() {
    var s = store(this);
    var list = Array.from(s.data.keys());
    if (s.files.length) list.push("Files");
    return Object.freeze(list);
  }
  get files() {
    var s = store(this);
    return Object.freeze(s.mode === "protected" ? [] : s.files.slice());
  }
  getData(name) {
    var s = store(this);
    if (s.mode === "protected") return "";
    var value = s.data.get(format(name));
    if (value === undefined) return "";
    return String(name).toLowerCase() === "url" ? firstUrl(value) : value;
  }
  setData(name, value) {
    var s = store(this);
    if (s.mode === "readwrite") s.data.set(format(name), String(value));
  }
  clearData(name) {
    var s = store(this);
    if (s.mode !== "readwrite") return;
    if (name === undefined) s.data.clear(); else s.data.delete(format(name));
  }
  setDragImage() {}
}

class DragEvent extends MouseEvent {
  constructor(type, init) {
    super(type, init);
    init = init == null ? {} : init;
    fields.set(this, {
      dataTransfer: init.dataTransfer instanceof DataTransfer ? init.dataTransfer : null
    });
  }
  get dataTransfer() { return own(this).dataTransfer; }
  get isTrusted() { return trusted.has(this); }
}

hidden(global, "CompositionEvent", CompositionEvent);
hidden(global, "InputEvent", InputEvent);
hidden(global, "DataTransfer", DataTransfer);
hidden(global, "DragEvent", DragEvent);

// ---- controls ---------------------------------------------------------------------

function fire(event) {
  trusted.add(event);
  return document.dispatchEvent(event);
}

function dragInit(type, x, y, modifiers, buttons, transfer) {
  return {
    bubbles: true, cancelable: type !== "dragleave" && type !== "dragend", view: global,
    clientX: x, clientY: y, screenX: x, screenY: y, buttons: buttons, dataTransfer: transfer,
    shiftKey: !!(modifiers & 2), ctrlKey: !!(modifiers & 4), altKey: !!(modifiers & 8),
    metaKey: !!(modifiers & 128)
  };
}

// The engine's operation bits: copy 1, link 2, generic 4, move 16.
var OPERATIONS = { copy: 1, link: 2, move: 16 };

function maskOf(effectAllowed) {
  switch (effectAllowed) {
    case "none": return 0;
    case "copy": return 1;
    case "link": return 2;
    case "move": return 16;
    case "copyLink": return 3;
    case "copyMove": return 17;
    case "linkMove": return 18;
    default: return 23;
  }
}

function allowedOf(mask) {
  var c = mask & 1, l = mask & 2, m = mask & 20;
  if (c && l && m) return "all";
  if (c && l) return "copyLink";
  if (c && m) return "copyMove";
  if (l && m) return "linkMove";
  return c ? "copy" : l ? "link" : m ? "move" : "none";
}

function effectName(operation) {
  return operation & 1 ? "copy" : operation & 20 ? "move" : operation & 2 ? "link" : "none";
}

// What a drop would do: nothing unless the page cancelled "dragover"; then
// the effect it chose, if allowed, else the first of copy, move and link
// the source allows.
function decide(transfer, mask, cancelled) {
  if (!cancelled) return 0;
  var s = store(transfer);
  if (s.explicit) {
    var wanted = OPERATIONS[s.dropEffect] || 0;
    if (wanted === 16 && !(mask & 16) && (mask & 4)) return 4;
    return mask & wanted ? wanted : 0;
  }
  return mask & 1 ? 1 : mask & 16 ? 16 : mask & 4 ? 4 : mask & 2 ? 2 : 0;
}

var source = null;  // the DataTransfer of the page's own drag
var target = null;  // the drag over the page: { transfer, mask, operation }

function dragOver(x, y, modifiers, mask) {
  if (!target) return 0;
  target.mask = mask;
  var s = store(target.transfer);
  s.dropEffect = "none";
  s.explicit = false;
  var cancelled = !fire(new DragEvent("dragover",
                                      dragInit("dragover", x, y, modifiers, 1, target.transfer)));
  target.operation = decide(target.transfer, mask, cancelled);
  return target.operation;
}

function dragLeave() {
  if (!target) return;
  var transfer = target.transfer;
  target = null;
  fire(new DragEvent("dragleave", dragInit("dragleave", 0, 0, 0, 0, transfer)));
}

return {
  composition: function (type, data) {
    fire(new CompositionEvent(type, { bubbles: true, cancelable: type === "compositionstart",
                                      view: global, data: data }));
  },
  input: function (type, inputType, data, composing) {
    return fire(new InputEvent(type, {
      bubbles: true, cancelable: type === "beforeinput" && !composing, view: global,
      inputType: inputType, data: data, isComposing: composing
    }));
  },
  dragStart: function (x, y, modifiers) {
    var transfer = new DataTransfer();
    var go = fire(new DragEvent("dragstart", dragInit("dragstart", x, y, modifiers, 1, transfer)));
    var s = store(transfer);
    if (!go || s.data.size === 0) return null;
    s.mode = "protected";
    source = transfer;
    var uris = s.data.get("text/uri-list");
    return [maskOf(s.effectAllowed), uris === undefined ? "" : firstUrl(uris),
            text(s.data.get("text/plain"), ""), text(s.data.get("text/html"), ""),
            text(s.data.get("downloadurl"), "")];
  },
  dragEnd: function (x, y, effect) {
    var transfer = source || new DataTransfer();
    source = null;
    var s = store(transfer);
    s.mode = "protected";
    s.dropEffect = effect;
    fire(new DragEvent("dragend", dragInit("dragend", x, y, 0, 0, transfer)));
  },
  dragEnter: function (x, y, modifiers, mask, files, plain, html, url) {
    var transfer = new DataTransfer();
    var s = store(transfer);
    if (url) s.data.set("text/uri-list", url);
    if (plain) s.data.set("text/plain", plain);
    if (html) s.data.set("text/html", html);
    s.files = files.map(function (name) { return Object.freeze({ name: name, type: "" }); });
    s.effectAllowed = allowedOf(mask);
    s.mode = "protected";
    if (target) dragLeave();
    target = { transfer: transfer, mask: mask, operation: 0 };
    fire(new DragEvent("dragenter", dragInit("dragenter", x, y, modifiers, 1, transfer)));
    return dragOver(x, y, modifiers, mask);
  },
  dragOver: dragOver,
  dragLeave: dragLeave,
  drop: function (x, y, modifiers) {
    if (!target) return;
    if (!target.operation) {
      dragLeave();
      return;
    }
    var t = target;
    target = null;
    var s = store(t.transfer);
    s.mode = "readonly";
    s.dropEffect = effectName(t.operation);
    fire(new DragEvent("drop", dragInit("drop", x, y, modifiers, 0, t.transfer)));
    s.mode = "protected";
  }
};
}))JS";

// Shorthand for the V8 string arguments passed to the controls.
CefRefPtr<CefV8Value> Str(const std::string& text) { return CefV8Value::CreateString(text); }

// Turns the browser's drag operation bits into the dropEffect name that "dragend" listeners see.
// Copy is checked first, and generic counts as move, so COPY|MOVE gives "copy" and GENERIC alone
// gives "move". The script's own effectName uses the same order.
const char* EffectName(int operation) {
  if (operation & DRAG_OPERATION_COPY) return "copy";
  if (operation & (DRAG_OPERATION_MOVE | DRAG_OPERATION_GENERIC)) return "move";
  if (operation & DRAG_OPERATION_LINK) return "link";
  return "none";
}

// Answers the digit's value, or -1 for any other character, so callers can test both digits before
// decoding.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts the standard and URL-safe alphabets alike ('+' or '-' is 62, '/' or '_' is 63) and skips
// whitespace. |out| is cleared first and may hold partial bytes when false is returned. Missing
// padding is accepted.
bool DecodeBase64(const std::string& in, std::string& out) {
  out.clear();
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') { ++padding; continue; }
    else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    else return false;
    // Once any '=' has been seen, a further alphabet character makes the input malformed.
    if (padding) return false;  // data after the padding
    // Each character adds 6 bits, so four characters fill 24 bits.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    // Four characters give three bytes, high byte first. For example, values 19, 22, 5 and 46
    // build bits 0x4D616E, which yield the bytes 0x4D, 0x61 and 0x6E.
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // A single leftover character holds only 6 bits, which is less than a byte. More than two '='
  // cannot end a valid encoding.
  if (count == 1 || padding > 2) return false;
  // Two leftover characters hold 12 bits: the top 8 form one byte and the low 4 are dropped.
  if (count == 2) out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  // Three leftover characters hold 18 bits: they give two bytes and the low 2 bits are dropped.
  if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return true;
}

}  // namespace

// The header is the text between "data:" and the first comma. The body is percent-decoded first,
// whether or not it is base64. For example, "data:text/plain,a%20b" gives the bytes "a b".
bool DecodeDataUrl(const std::string& url, std::string& bytes) {
  // The scheme must be exactly lowercase "data:".
  if (url.size() < 5 || url.compare(0, 5, "data:") != 0) return false;
  // Only the first comma ends the header; later commas belong to the body.
  const size_t comma = url.find(',');
  if (comma == std::string::npos) return false;
  const std::string header = url.substr(5, comma - 5);
  std::string body;
  // Percent escapes are decoded in both forms.
  for (size_t i = comma + 1; i < url.size(); ++i) {
    // The check i + 2 < size ensures both hex digits exist. A '%' that is not followed by two hex
    // digits is kept as it stands.
    if (url[i] == '%' && i + 2 < url.size() && HexValue(url[i + 1]) >= 0 &&
        HexValue(url[i + 2]) >= 0) {
      body.push_back(static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2])));
      i += 2;
    } else {
      body.push_back(url[i]);
    }
  }
  // The check is a case-sensitive suffix match, so ";base64" must be the last header parameter, as
  // in "image/png;base64".
  const bool base64 = header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0;
  if (!base64) {
    bytes = std::move(body);
    return true;
  }
  return DecodeBase64(body, bytes);
}

// Enters the context, evaluates the script to get its factory, calls the factory with the global
// object and exits. The script extends global.UIEvent and global.MouseEvent, so those must already
// exist in the context. Answers null when Enter fails, when evaluation does not give a function,
// or when the factory does not answer an object.
std::unique_ptr<PageDragAndIme> PageDragAndIme::Install(CefRefPtr<CefV8ContextImpl> context,
                                                        PageViewCalls calls) {
  std::unique_ptr<PageDragAndIme> page(new PageDragAndIme());
  page->context_ = context;
  page->calls_ = std::move(calls);
  // Eval and the factory call need the context entered. After a successful Enter, Exit follows on
  // every path.
  if (!context->Enter()) return nullptr;
  CefRefPtr<CefV8Value> factory;
  CefRefPtr<CefV8Exception> exception;
  if (context->Eval(kScript, kScriptUrl, 1, factory, exception) && factory->IsFunction())
    page->controls_ = factory->ExecuteFunction(nullptr, {context->GetGlobal()});
  context->Exit();
  if (!page->controls_ || !page->controls_->IsObject()) return nullptr;
  return page;
}

PageDragAndIme::~PageDragAndIme() = default;

// Looks the control up by name on each call. Answers null when the context or the control object
// is no longer valid, or when the name is not a function, and callers read null as "nothing
// happened".
CefRefPtr<CefV8Value> PageDragAndIme::Call(const char* control, const CefV8ValueList& args) {
  if (!context_->IsValid() || !controls_->IsValid()) return nullptr;
  CefRefPtr<CefV8Value> fn = controls_->GetValue(control);
  if (!fn || !fn->IsFunction()) return nullptr;
  // Listeners report their own exceptions to the console.
  return fn->ExecuteFunctionWithContext(context_, nullptr, args);
}

// A small state machine. Empty uncommitted text ends an active composition. A commit with no
// composition becomes a plain insertText pair. Otherwise the composition is started if needed, and
// then beforeinput, compositionupdate and input follow in that order.
void PageDragAndIme::Composition(const std::string& text, bool commit) {
  // This path is also taken for a cancel record. It sends an empty update, and compositionend then
  // carries empty data.
  if (!commit && text.empty()) {
    // An empty composition is none at all.
    if (composing_) {
      Call("composition", {Str("compositionupdate"), Str("")});
      EndComposition("");
    }
    return;
  }
  // Answers true only when the control returned boolean true, meaning the event was not cancelled.
  // A null or non-boolean result counts as cancelled.
  auto input = [&](const char* type, const char* inputType, bool composing) {
    CefRefPtr<CefV8Value> go = Call("input", {Str(type), Str(inputType), Str(text),
                                              CefV8Value::CreateBool(composing)});
    return go && go->IsBool() && go->GetBoolValue();
  };
  // For example, committing "x" with no composition fires beforeinput "insertText", and then fires
  // input only if no listener prevented beforeinput.
  if (commit && !composing_) {
    // An empty commit outside a composition fires nothing.
    if (text.empty()) return;
    if (input("beforeinput", "insertText", false)) input("input", "insertText", false);
    return;
  }
  // Only the first update of a composition fires compositionstart.
  if (!composing_) {
    composing_ = true;
    Call("composition", {Str("compositionstart"), Str("")});
  }
  // While composing, the script makes beforeinput non-cancelable, so its result is ignored here.
  input("beforeinput", "insertCompositionText", true);
  Call("composition", {Str("compositionupdate"), Str(text)});
  input("input", "insertCompositionText", true);
  // The text is kept so that a finish record can end the composition with the last text shown.
  composition_ = text;
  // A commit during a composition sends the committed text as a final update, and compositionend
  // then carries it.
  if (commit) EndComposition(text);
}

void PageDragAndIme::EndComposition(const std::string& data) {
  // |data| may be composition_ itself: take it before clearing.
  const std::string ended = data;
  // Both fields are cleared before the compositionend listeners run, so Composing() is already
  // false inside them.
  composing_ = false;
  composition_.clear();
  Call("composition", {Str("compositionend"), Str(ended)});
}

// Arms a possible drag gesture. The press point is recorded because the drag later starts from it,
// not from where the mouse is when the threshold is crossed.
void PageDragAndIme::LeftPressed(int x, int y) {
  armed_ = true;
  press_x_ = x;
  press_y_ = y;
}

// A release before the threshold move disarms the gesture, so no drag starts.
void PageDragAndIme::LeftReleased() { armed_ = false; }

// Needs an armed press, no page drag already running, and the left button still held according to
// |modifiers|.
void PageDragAndIme::MouseMoved(int x, int y, uint32_t modifiers) {
  if (!armed_ || dragging_ || !(modifiers & EVENTFLAG_LEFT_MOUSE_BUTTON)) return;
  // While both axes stay under 4 pixels, the press stays armed. For example, with a press at
  // (10,10), a move to (13,12) does nothing, but a move to (14,10) starts the drag.
  if (std::abs(x - press_x_) < 4 && std::abs(y - press_y_) < 4) return;
  // The gesture is disarmed first, so one press runs "dragstart" at most once, even when the page
  // cancels it.
  armed_ = false;
  StartDrag(press_x_, press_y_, modifiers);
}

// The dragStart control answers null when the page cancelled the event or set no data. Otherwise
// it answers an array: allowed-operation mask, first URL, plain text, HTML and the "downloadurl"
// item.
void PageDragAndIme::StartDrag(int x, int y, uint32_t modifiers) {
  CefRefPtr<CefV8Value> got =
      Call("dragStart", {CefV8Value::CreateInt(x), CefV8Value::CreateInt(y),
                         CefV8Value::CreateUInt(modifiers)});
  // Anything other than an array of at least five items means no drag.
  if (!got || !got->IsArray() || got->GetArrayLength() < 5) return;
  auto item = [&](int i) { return got->GetValue(i)->GetStringValue().ToString(); };
  // "DownloadURL": "<mime type>:<file name>:<url>"; the contents of a data:
  // URL become the dragged file.
  std::string fileName, contents;
  // The "downloadurl" item has the form type:name:url, where the url may itself contain colons.
  // For example, "image/png:a.png:data:image/png;base64,AAAA" gives the file name "a.png" and
  // contents decoded from the data: URL.
  const std::string download = item(4);
  const size_t first = download.find(':');
  const size_t second = first == std::string::npos ? first : download.find(':', first + 1);
  // Only a decodable data: URL produces a file. Any other URL, or an item with fewer than two
  // colons, leaves fileName empty.
  if (second != std::string::npos &&
      DecodeDataUrl(download.substr(second + 1), contents)) {
    fileName = download.substr(first + 1, second - first - 1);
  } else {
    // A failed decode may leave partial bytes, so they are cleared and no contents are sent
    // without a name.
    contents.clear();
  }
  const std::string url = item(1), text = item(2), html = item(3);
  // The page's data may hold only types not read here, such as a custom MIME type, which leaves
  // nothing to drag.
  if (url.empty() && text.empty() && html.empty() && fileName.empty()) return;
  // List layout for start_drag: 0 and 1 are the press point, 2 is the allowed-operation mask, 3 is
  // the URL, 4 is always an empty string, 5 is the plain text, 6 is the HTML, 7 is the file name
  // and 8 is the file bytes.
  CefRefPtr<CefListValue> drag = CefListValue::Create();
  drag->SetInt(0, x);
  drag->SetInt(1, y);
  drag->SetInt(2, static_cast<int>(got->GetValue(0)->GetUIntValue()));
  drag->SetString(3, url);
  drag->SetString(4, "");
  drag->SetString(5, text);
  drag->SetString(6, html);
  drag->SetString(7, fileName);
  drag->SetBinary(8, CefBinaryValue::Create(contents.data(), contents.size()));
  // Set before start_drag runs, so the source-ended records that follow are accepted by Dispatch.
  dragging_ = true;
  if (calls_.start_drag) calls_.start_drag(drag);
}

// Item 0 is the record kind and the later items depend on that kind. A record shorter than its
// kind needs is dropped.
void PageDragAndIme::Dispatch(CefRefPtr<CefListValue> args) {
  if (!args || args->GetSize() < 1) return;
  const size_t n = args->GetSize();
  switch (args->GetInt(0)) {
    case cef_ipc::kInputImeSetComposition:
      if (n >= 2) Composition(args->GetString(1).ToString(), false);
      break;
    case cef_ipc::kInputImeCommitText:
      if (n >= 2) Composition(args->GetString(1).ToString(), true);
      break;
    case cef_ipc::kInputImeFinishComposing:
      // A finish record ends the composition with the text last shown, without a further update.
      if (composing_) EndComposition(composition_);
      break;
    case cef_ipc::kInputImeCancelComposition:
      // A cancel record takes the empty-text path of Composition.
      Composition(std::string(), false);
      break;
    // Layout: 1 and 2 are the position, 3 the modifiers, 4 the source's operation mask, 5 a list
    // of file names, 6 plain text, 7 HTML and 8 the URL, matching the parameter order of the
    // script's dragEnter.
    case cef_ipc::kInputDragEnter: {
      if (n < 9) return;
      // Values are made inside the page's context, which owns them.
      if (!context_->IsValid() || !context_->Enter()) return;
      CefRefPtr<CefV8Value> files = CefV8Value::CreateArray(0);
      if (CefRefPtr<CefListValue> names = args->GetList(5)) {
        for (size_t i = 0; i < names->GetSize(); ++i)
          files->SetValue(static_cast<int>(i), Str(names->GetString(i).ToString()));
      }
      // The context is left before Call, which runs the control with the context itself.
      context_->Exit();
      CefRefPtr<CefV8Value> op = Call(
          "dragEnter",
          {CefV8Value::CreateInt(args->GetInt(1)), CefV8Value::CreateInt(args->GetInt(2)),
           CefV8Value::CreateUInt(static_cast<uint32_t>(args->GetInt(3))),
           CefV8Value::CreateUInt(static_cast<uint32_t>(args->GetInt(4))), files,
           Str(args->GetString(6).ToString()), Str(args->GetString(7).ToString()),
           Str(args->GetString(8).ToString())});
      // Reports the operation the page's "dragover" chose to the view, or 0 when it chose none or
      // the call failed.
      if (calls_.drag_cursor) calls_.drag_cursor(op && op->IsUInt() ? op->GetUIntValue() : 0);
      break;
    }
    case cef_ipc::kInputDragOver: {
      // Layout: 1 and 2 are the position, 3 the modifiers and 4 the source's operation mask.
      if (n < 5) return;
      CefRefPtr<CefV8Value> op =
          Call("dragOver", {CefV8Value::CreateInt(args->GetInt(1)),
                            CefV8Value::CreateInt(args->GetInt(2)),
                            CefV8Value::CreateUInt(static_cast<uint32_t>(args->GetInt(3))),
                            CefV8Value::CreateUInt(static_cast<uint32_t>(args->GetInt(4)))});
      if (calls_.drag_cursor) calls_.drag_cursor(op && op->IsUInt() ? op->GetUIntValue() : 0);
      break;
    }
    case cef_ipc::kInputDragLeave:
      // The script ignores this when no drag is over the page.
      Call("dragLeave", {});
      break;
    case cef_ipc::kInputDrop:
      // When the last "dragover" chose no operation, the script fires "dragleave" instead of
      // "drop".
      if (n < 4) return;
      Call("drop", {CefV8Value::CreateInt(args->GetInt(1)), CefV8Value::CreateInt(args->GetInt(2)),
                    CefV8Value::CreateUInt(static_cast<uint32_t>(args->GetInt(3)))});
      break;
    case cef_ipc::kInputDragSourceEnded:
      // Only accepted while the page's own drag runs. Items 1 and 2 are the end point, and item 3
      // holds operation bits that EffectName maps to a name.
      if (!dragging_ || n < 4) return;
      dragging_ = false;
      Call("dragEnd", {CefV8Value::CreateInt(args->GetInt(1)),
                       CefV8Value::CreateInt(args->GetInt(2)), Str(EffectName(args->GetInt(3)))});
      break;
    case cef_ipc::kInputDragSourceSystemEnded:
      // A drag that ended without a place (refused, or never run).
      if (!dragging_) return;
      dragging_ = false;
      // With no end point known, the press point stands in, and the effect is "none".
      Call("dragEnd", {CefV8Value::CreateInt(press_x_), CefV8Value::CreateInt(press_y_),
                       Str("none")});
      break;
    default:
      break;
  }
}

}  // namespace page
