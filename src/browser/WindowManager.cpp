/*
 * Keeps the registry of open windows in two maps, one by name and one by host NSView.
 * RegisterWindow fills both maps and RemoveWindow clears them. It also answers the page's "Window"
 * commands through a static table that Dispatch searches by method name. Each table row checks the
 * argument count and the parameter types from index 4 before its action runs. Most actions find
 * their window from the calling browser's host view and forward the call to it. CheckIfQuit ends
 * the application only when the view map is empty and the `opening` flag shows that no Open is in
 * progress.
 */
#include "browser/WindowManager.h"

#include <climits>
#include <cstdint>

#include "CefClient.h"
#include "CommandErrorCode.h"
#include "browser/BrowserWindow_OSR_Mac.h"
#include "browser/BrowserWindow_STD_Mac.h"
#include "browser/ClientHandler.h"
#include "include/cef_parser.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "sarn/Log.h"
#include "utils/PageTrust.h"
#include "utils/ViewUtil.h"

namespace pontis {

namespace {

const char kLogSource[] = "WindowManager";

// When the text is shorter than the prefix, compare sees the whole text against the prefix and
// reports a mismatch, so short input is handled without a length check.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// Queries and fragments may carry tokens; logs keep only the address.
std::string UrlForLog(const std::wstring& url) {
  // find_first_of returns npos when the address has neither character, and substr then keeps the
  // whole text. For example, "page.html?token=x" is logged as "page.html".
  return StringUtil::ToUTF8Str(url.substr(0, url.find_first_of(L"?#")));
}

void RunInAllPages(const std::wstring& script) {
  CefClient::GetInstance()->ExecuteJSForAllBrowsers(script);
}

// The window object a new window of these options is made of.
scoped_refptr<BrowserWindow> MakeWindow(const std::wstring& name,
                                        const WindowFeature& feature) {
  // isOSR picks the off-screen-rendered window class; every other feature gets the standard one.
  if (feature.isOSR) return new BrowserWindow_OSR_Mac(name);
  return new BrowserWindow_STD_Mac(name);
}

}  // namespace

WindowManager::WindowManager() = default;
WindowManager::~WindowManager() = default;

// The name is the identity of a window: a second Open with a name already registered never makes
// another window. It only reloads and raises the existing one, and only when isShow is set. The
// last parameter is not read.
void WindowManager::Open(scoped_refptr<CefBrowser> browser,
                         const std::wstring& url, const std::wstring& name,
                         const WindowFeature& feature,
                         AfterBehaviorOpenWindow after, bool noParent,
                         std::wstring) {
  opening = true;
  scoped_refptr<BrowserWindow> existing = WindowNamed(name);
  if (existing) {
    if (feature.isShow) {
      if (feature.refreshIfExist) {
        std::wstring path;
        CreateUrlPath(url, path, std::wstring());
        if (!path.empty()) existing->Navigate(path);
      }
      existing->Show();
      existing->SetForeground();
    }
    opening = false;
    return;
  }

  std::wstring path;
  CreateUrlPath(url, path, std::wstring());
  // CreateUrlPath clears the path when it refuses an address, and Open then makes no window at
  // all.
  if (path.empty()) {  // refused: no window for it
    opening = false;
    return;
  }
  // Works on a copy, so the caller's feature is left untouched. A window without a title takes its
  // name as the title.
  WindowFeature options = feature;
  if (options.title.empty()) options.title = name;
  if (options.modal) {
    options.centerScreen = false;
    // Room for the sheet's title area, without running past the int range.
    options.height = options.height > INT_MAX - 20 ? INT_MAX : options.height + 20;
  }
  scoped_refptr<BrowserWindow> window = MakeWindow(name, options);
  NSView* parent = nullptr;
  // The parent is the host view of the calling browser, except for OpenEx (noParent) or a null
  // browser, which give no parent.
  if (!noParent && browser)
    parent = static_cast<NSView*>(browser->GetHost()->GetWindowHandle());
  window->Create(options, path, parent);
  // Registration keys the view map by GetWnd() as it stands after Create, so it must follow
  // Create.
  RegisterWindow(window);
  // Only the value 1 closes every other window. Any other integer a page sends does nothing more
  // here.
  if (after == CloseOtherWindows)
    CefClient::GetInstance()->clientHandler()->CloseAllWindowExcept(
        true, window->GetWnd());
  opening = false;
}

// Looks up the view itself first, then its parent window, then its child window. The exact lookup
// runs before the null check, so a null view can find a window that was registered under a null
// view.
scoped_refptr<BrowserWindow> WindowManager::GetWindow(NSView* view) {
  auto it = windowsByView.find(view);
  if (it != windowsByView.end()) return it->second;
  if (!view) return nullptr;
  NSView* parent = getParentWindow(view);
  if (!parent) return nullptr;
  it = windowsByView.find(parent);
  if (it != windowsByView.end()) return it->second;
  NSView* child = getChildWindow(view);
  if (child) {
    it = windowsByView.find(child);
    if (it != windowsByView.end()) return it->second;
  }
  return nullptr;
}

// The name entry is erased only while it still maps to this window, so a different window
// registered under the same name is kept. CheckIfQuit runs even when no window matched.
scoped_refptr<BrowserWindow> WindowManager::RemoveWindow(NSView* view) {
  scoped_refptr<BrowserWindow> window = GetWindow(view);
  if (window) {
    auto named = windowsByName.find(window->GetName());
    if (named != windowsByName.end() && named->second == window)
      windowsByName.erase(named);
    // Erases both the view the caller passed and the window's own host view, because either one
    // may be the key in the view map.
    windowsByView.erase(view);
    // The caller may pass a view around the host view.
    auto hosted = windowsByView.find(window->GetWnd());
    if (hosted != windowsByView.end() && hosted->second == window)
      windowsByView.erase(hosted);
    Detach(window);
  }
  CheckIfQuit();
  return window;
}

// Breaks links in both directions. Windows that follow this view lose that link, and the window
// this one carried is unpinned, loses its parent name, and can be dragged again.
void WindowManager::Detach(scoped_refptr<BrowserWindow> window) {
  NSView* view = window->GetWnd();
  if (view) {
    for (auto& entry : windowsByView) {
      if (entry.second->getAssociatedWindow() == view)
        entry.second->unAssociateWnd(nullptr);
    }
  }
  NSView* childView = window->getAssociatedWindow();
  if (childView) {
    scoped_refptr<BrowserWindow> child = GetWindow(childView);
    if (child && child != window) {
      child->SetAssociatedWindowName(std::wstring());
      child->EnableMove(true);
    }
    window->unAssociateWnd(nullptr);
  }
}

// Checks `opening` so that windows closed while Open runs cannot end the application.
void WindowManager::CheckIfQuit() {
  if (windowsByView.empty() && !opening) CefClient::GetInstance()->Quit();
}

void WindowManager::CreateUrlPath(const std::wstring& url, std::wstring& out,
                                  std::wstring) {
  if (StartsWith(url, L"http://") || StartsWith(url, L"https://") ||
      StartsWith(url, L"file://")) {
    out = url;
    Log(kLogSource, __LINE__, 0).Stream()
        << "CreateUrlPath path:" << UrlForLog(url);
    return;
  }
  // A relative address names a page of the application; one that climbs
  // out of the page folder would reach any file.
  if (!PageTrust::StaysInFolder(StringUtil::ToUTF8Str(url))) {
    out.clear();
    Log(kLogSource, __LINE__, 2).Stream()
        << "CreateUrlPath refused, leaves the page folder: " << UrlForLog(url);
    return;
  }
  std::wstring processPath;
  FileUtil::ProcessPath(processPath);
  out = L"file://" + processPath + L"/Resources/html/" + url;
  Log(kLogSource, __LINE__, 0).Stream()
      << "CreateUrlPath fil path:" << UrlForLog(out);
}

// A refused address or a missing main frame loads nothing, and the current page stays.
void WindowManager::Navigate(scoped_refptr<CefBrowser> browser,
                             const std::wstring& url) {
  if (!browser) return;
  std::wstring path;
  CreateUrlPath(url, path, std::wstring());
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame && !path.empty()) frame->LoadURL(path);
}

// The event is sent even when no target was found. With an empty name, the caller's own window is
// hidden and the event carries an empty name.
void WindowManager::Hide(scoped_refptr<CefBrowser> browser, std::wstring name,
                         int notify) {
  scoped_refptr<BrowserWindow> target = Target(browser, name);
  if (target) target->Hide();
  if (notify) NotifyClosed(name);
}

// The DevTools closed are those of the calling browser, even when the window closed was picked by
// name.
void WindowManager::Close(scoped_refptr<CefBrowser> browser,
                          const std::wstring& name, bool notify) {
  scoped_refptr<BrowserWindow> target = Target(browser, name);
  if (target) target->Close(true);
  if (notify) NotifyClosed(name);
  if (browser) browser->GetHost()->CloseDevTools();
}

// The name goes through CefWriteJSON, so quotes and backslashes in it are escaped inside the
// script. The event is sent to every browser.
void WindowManager::NotifyClosed(const std::wstring& name) {
  CefRefPtr<CefDictionaryValue> detail = CefDictionaryValue::Create();
  detail->SetString("name", name);
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(detail);
  const std::wstring json = CefWriteJSON(value, JSON_WRITER_DEFAULT).ToWString();
  RunInAllPages(L"var e = new CustomEvent(\"OnNotifyWindowsClosed\",{detail:" +
                json + L"});document.dispatchEvent(e);");
}

void WindowManager::HideAll() {
  // Hiding runs page-facing code; work on a snapshot of the registry.
  std::map<NSView*, scoped_refptr<BrowserWindow>> windows = windowsByView;
  for (auto& entry : windows) entry.second->Hide();
}

void WindowManager::Move(scoped_refptr<CefBrowser> browser,
                         const std::wstring& name, int x, int y) {
  scoped_refptr<BrowserWindow> target = Target(browser, name);
  if (target) target->Move(x, y, true);
}

// Each forwarder finds the caller's window from its host view; when there is no such window, the
// call does nothing.
#define PONTIS_FORWARD(Call)                                    \
  do {                                                                     \
    scoped_refptr<BrowserWindow> window = WindowOfBrowser(browser);        \
    if (window) window->Call;                                              \
  } while (0)

void WindowManager::Minimize(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(Minimize());
}
void WindowManager::Maximize(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(Maximize());
}
void WindowManager::Restore(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(Restore());
}
void WindowManager::Show(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(Show());
}
void WindowManager::CenterWindow(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(CenterWindow());
}
void WindowManager::SetForeground(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(SetForeground());
}
void WindowManager::DisableDBClick(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(DisableDBClick());
}
void WindowManager::EnableDBClick(scoped_refptr<CefBrowser> browser) {
  PONTIS_FORWARD(EnableDBClick());
}
void WindowManager::FullScreen(scoped_refptr<CefBrowser> browser, bool on) {
  PONTIS_FORWARD(FullScreen(on));
}
void WindowManager::SetCaptions(scoped_refptr<CefBrowser> browser,
                                const std::vector<CefRect>& areas) {
  PONTIS_FORWARD(SetCaptionArea(areas));
}
void WindowManager::SetTray(scoped_refptr<CefBrowser> browser,
                            const std::wstring& a, const std::wstring& b,
                            bool c, std::vector<MenuFeature>& items) {
  PONTIS_FORWARD(SetTray(a, b, c, items));
}
void WindowManager::GetTrayPos(scoped_refptr<CefBrowser> browser,
                               std::wstring& out) {
  PONTIS_FORWARD(GetTrayPos(out));
}
void WindowManager::FlashWindow(scoped_refptr<CefBrowser> browser,
                                unsigned int a, unsigned int b) {
  PONTIS_FORWARD(FlashWindow(a, b));
}
void WindowManager::FlashTray(scoped_refptr<CefBrowser>, bool, int) {}
void WindowManager::SetIconWithNumber(scoped_refptr<CefBrowser> browser,
                                      int count) {
  PONTIS_FORWARD(SetIconWithNumber(count));
}
void WindowManager::SetTop(scoped_refptr<CefBrowser> browser, bool top) {
  PONTIS_FORWARD(SetTop(top));
}
void WindowManager::setPosition(scoped_refptr<CefBrowser> browser, int x,
                                int y) {
  PONTIS_FORWARD(Move(x, y, true));
}
void WindowManager::SetSize(scoped_refptr<CefBrowser> browser, int width,
                            int height) {
  PONTIS_FORWARD(SetSize(width, height));
}
void WindowManager::RegisterHotKey(scoped_refptr<CefBrowser> browser, int id,
                                   int modifiers, int key) {
  PONTIS_FORWARD(RegisterHotKey(id, modifiers, key));
}
void WindowManager::UnRegisterHotKey(scoped_refptr<CefBrowser> browser,
                                     int id) {
  PONTIS_FORWARD(UnRegisterHotKey(id));
}
void WindowManager::SetCaretPosition(scoped_refptr<CefBrowser> browser, int a,
                                     int b, int c) {
  PONTIS_FORWARD(SetCaretPosition(a, b, c));
}
void WindowManager::InitStatusMenuBar(scoped_refptr<CefBrowser> browser,
                                      std::map<std::string, std::string> items) {
  PONTIS_FORWARD(InitStatusMenuBar(items));
}
void WindowManager::DisplayStatusMenuBar(scoped_refptr<CefBrowser> browser,
                                         int show) {
  PONTIS_FORWARD(DisplayStatusMenuBar(show));
}

#undef PONTIS_FORWARD

// Writes the text "[x,y,width,height]", for example "[10,20,800,600]". It writes "[]" when the
// caller has no window.
void WindowManager::GetWindowPos(scoped_refptr<CefBrowser> browser,
                                 std::wstring& out) {
  scoped_refptr<BrowserWindow> window = WindowOfBrowser(browser);
  if (!window) {
    out = L"[]";
    return;
  }
  int x = 0, y = 0, width = 0, height = 0;
  window->GetWindowPos(x, y, width, height);
  out = L"[" + std::to_wstring(x) + L"," + std::to_wstring(y) + L"," +
        std::to_wstring(width) + L"," + std::to_wstring(height) + L"]";
}

// All four outputs are zeroed first, so an unknown name gives an area of zero.
void WindowManager::GetWindowArea(scoped_refptr<CefBrowser>,
                                  const std::wstring& name, int& x, int& y,
                                  int& width, int& height) {
  x = y = width = height = 0;
  scoped_refptr<BrowserWindow> window = WindowNamed(name);
  if (window) window->GetWindowArea(x, y, width, height);
}

NSView* WindowManager::GetWindowHwnd(const std::wstring& name) {
  scoped_refptr<BrowserWindow> window = WindowNamed(name);
  return window ? window->GetWnd() : nullptr;
}

// Only the name map is consulted; the browser is not read.
bool WindowManager::IsWindowOpen(scoped_refptr<CefBrowser>, std::wstring name) {
  return windowsByName.find(name) != windowsByName.end();
}

// Gives 5 when the window's status is 0, 3 or 4 (0 also covers having no window) and the browser
// has no host window handle. Otherwise it returns the window's status, or 0 when there is no
// window.
int WindowManager::GetWindowStatue(scoped_refptr<CefBrowser> browser) {
  scoped_refptr<BrowserWindow> window = WindowOfBrowser(browser);
  const int status = window ? window->GetWinstatus() : 0;
  if ((status == 0 || status == 3 || status == 4) && browser &&
      !browser->GetHost()->GetWindowHandle())
    return 5;
  return status;
}

// Returns 9 when there is no window or no dropped file, and 0 otherwise. Backslashes become
// slashes, and each path is JSON-escaped. A folder gets attribute 1, so one folder "C:\a" gives
// [{"path": "C:/a", "attribute": 1}].
int WindowManager::GetDroppedFiles(scoped_refptr<CefBrowser> browser,
                                   std::wstring& out) {
  const int kNoError = 0;
  const int kNoDroppedFiles = 9;
  scoped_refptr<BrowserWindow> window = WindowOfBrowser(browser);
  if (!window) return kNoDroppedFiles;
  std::vector<CefString> files;
  window->GetDroppedFiles(files);
  if (files.empty()) return kNoDroppedFiles;
  std::wstring text = L"[";
  for (size_t i = 0; i < files.size(); ++i) {
    std::wstring path = files[i].ToWString();
    for (wchar_t& c : path) {
      if (c == L'\\') c = L'/';
    }
    if (i) text += L", ";
    text += L"{\"path\": \"";
    text += StringUtil::FromUTF8Str(StringUtil::JsonEscape(StringUtil::ToUTF8Str(path)));
    text += L"\", \"attribute\": ";
    text += FileUtil::IsFolder(path) ? L"1" : L"0";
    text += L"}";
  }
  out = text + L"]";
  return kNoError;
}

void WindowManager::SetAssociatedWithMobile(std::wstring parentName,
                                            std::wstring childName, int x,
                                            int y) {
  scoped_refptr<BrowserWindow> parent = WindowNamed(parentName);
  scoped_refptr<BrowserWindow> child = WindowNamed(childName);
  if (!parent || !child) return;
  // A window that follows itself, directly or round a ring, would make
  // every show, minimise and move chase its own tail.
  scoped_refptr<BrowserWindow> w = child;
  // The walk is capped at one step more than the number of windows, so a ring that never reaches
  // the parent still ends.
  for (size_t steps = 0; w && steps <= windowsByView.size(); ++steps) {
    if (w == parent) return;
    NSView* next = w->getAssociatedWindow();
    w = next ? GetWindow(next) : nullptr;
  }
  // A parent carries one attached window. The one it carried before is let
  // go as UnassociateWindow would, or it could neither take focus nor be
  // dragged until a page let it go.
  scoped_refptr<BrowserWindow> previous = GetWindow(parent->getAssociatedWindow());
  // The earlier window is let go only while it still names this parent, so a window that has since
  // moved to another parent keeps that link.
  if (previous && previous != child &&
      previous->getAssociatedParentWindowName() == parentName) {
    previous->SetAssociatedWindowName(std::wstring());
    previous->EnableMove(true);
  }
  // The child is pinned and given its parent's name before the parent records it and its x, y
  // offset.
  child->EnableMove(false);
  child->SetAssociatedWindowName(parentName);
  parent->SetAssociatedWindow(child, x, y);
}

// Empty when the parent name is unknown or the parent carries no window.
std::wstring WindowManager::GetAssociatedWithMobile(
    const std::wstring& parentName) {
  scoped_refptr<BrowserWindow> parent = WindowNamed(parentName);
  if (!parent) return std::wstring();
  scoped_refptr<BrowserWindow> child = GetWindow(parent->getAssociatedWindow());
  return child ? child->GetName() : std::wstring();
}

// Returns the result of unAssociateWnd as decimal text, or an empty string when either name is
// unknown. The child is released whatever that result is.
std::wstring WindowManager::UnassociateWindow(const std::wstring& parentName,
                                              const std::wstring& childName) {
  scoped_refptr<BrowserWindow> parent = WindowNamed(parentName);
  scoped_refptr<BrowserWindow> child = WindowNamed(childName);
  if (!parent || !child) return std::wstring();
  const int result = parent->unAssociateWnd(child->GetWnd());
  child->SetAssociatedWindowName(std::wstring());
  child->EnableMove(true);
  return std::to_wstring(result);
}

void WindowManager::SendWindowsMsg(std::string text) {
  // The text would otherwise run as code in every page: only data passes,
  // written afresh so that nothing of the page's text survives verbatim.
  CefRefPtr<CefValue> value =
      CefParseJSON(CefString(StringUtil::FromUTF8Str(text)), JSON_PARSER_RFC);
  // A parse failure gives a null value, and so empty JSON. An empty input text takes the same
  // path.
  const std::wstring json =
      value ? CefWriteJSON(value, JSON_WRITER_DEFAULT).ToWString() : std::wstring();
  if (json.empty()) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "Velmora.Window.sendWindowsMsg refused, not JSON, length:"
        << text.size();
    return;
  }
  const std::wstring script =
      L"var e = new CustomEvent(\"OnNotifyWindowsMsg\",{detail:" + json +
      L"});document.dispatchEvent(e);";
  // What the application's windows say to each other is for them only.
  scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
  if (handler) handler->ExecuteJSForTrustedBrowsers(script);
  // The log line holds the whole script, which includes the page's data as rewritten JSON.
  Log(kLogSource, __LINE__, 2).Stream()
      << "Velmora.Window.sendWindowsMsg,jsScript:" << StringUtil::ToUTF8Str(script);
}

bool WindowManager::ConvertDictionaryToWindowFeature(
    scoped_refptr<CefDictionaryValue> options, WindowFeature& feature) {
  return ReadWindowFeature(options, feature);
}

void WindowManager::ConverListToCaptions(scoped_refptr<CefListValue> list,
                                         std::vector<CefRect>& captions) {
  ReadCaptions(list, captions);
}

bool WindowManager::ConvertDictionaryToMenuFeature(
    scoped_refptr<CefDictionaryValue> item, MenuFeature& entry) {
  return ReadMenuFeature(item, entry);
}

// An existing entry with the same name or view is overwritten, not kept beside the new one.
void WindowManager::RegisterWindow(scoped_refptr<BrowserWindow> window) {
  windowsByName[window->GetName()] = window;
  windowsByView[window->GetWnd()] = window;
}

scoped_refptr<BrowserWindow> WindowManager::WindowOfBrowser(
    scoped_refptr<CefBrowser> browser) {
  if (!browser) return nullptr;
  return GetWindow(static_cast<NSView*>(browser->GetHost()->GetWindowHandle()));
}

scoped_refptr<BrowserWindow> WindowManager::WindowNamed(
    const std::wstring& name) {
  auto it = windowsByName.find(name);
  return it == windowsByName.end() ? nullptr : it->second;
}

// A non-empty name selects by name only: an unknown name gives null and never falls back to the
// caller's window.
scoped_refptr<BrowserWindow> WindowManager::Target(
    scoped_refptr<CefBrowser> browser, const std::wstring& name) {
  if (!name.empty()) return WindowNamed(name);
  return WindowOfBrowser(browser);
}

// ---- The "Window" command table -------------------------------------------

namespace {

// What a row does when the parameters do not fit: answer BadArguments, or
// do nothing and answer 0. Rows without parameters check nothing.
enum class OnMismatch { NoCheck, BadArguments, Ignore };
// How a row's count compares with argc: not at all, equal, or at least.
enum class CountRule { Any, Exactly, AtLeast };

// One command being run: the registry, the page's browser and its message.
struct WindowCommand {
  // code and reply are references to Dispatch's own variables, so an action writes its result
  // straight back to the caller.
  WindowManager& registry;
  scoped_refptr<CefBrowser> browser;
  int argc;
  scoped_refptr<CefListValue> args;
  int& code;
  scoped_refptr<CefListValue>& reply;

  std::wstring Text(size_t i) const { return args->GetString(i).ToWString(); }
  int Int(size_t i) const { return args->GetInt(i); }
  bool Bool(size_t i) const { return args->GetBool(i); }
  // An entry read as a boolean without a type check: anything else is false.
  bool AnyAsBool(size_t i) const {
    // Any entry that is not a bool reads as false here, so a wrong type never reaches GetBool.
    return args->GetType(i) == VTYPE_BOOL && args->GetBool(i);
  }
  // The answer text goes to index 2 of the reply. Without a reply list it is dropped.
  void Answer(const std::wstring& text) const {
    if (reply) reply->SetString(2, text);
  }
};

constexpr cef_value_type_t S = VTYPE_STRING;
constexpr cef_value_type_t I = VTYPE_INT;
constexpr cef_value_type_t B = VTYPE_BOOL;
constexpr cef_value_type_t D = VTYPE_DICTIONARY;
constexpr cef_value_type_t L = VTYPE_LIST;
// A place whose type is not checked (read as the row says, or not at all).
constexpr cef_value_type_t X = VTYPE_INVALID;

// Indices 0 to 3 are the message header, so parameter i of a row is list entry 4 + i.
constexpr size_t kFirstParameter = 4;
constexpr size_t kMaxCheckedParameters = 4;

struct WindowCommandRow {
  const char* name;
  OnMismatch onMismatch;
  CountRule countRule;
  int count;  // the whole list, the four header entries included
  // Exact types of the parameters from index 4; X (and every place after
  // the last type given) is not checked.
  cef_value_type_t types[kMaxCheckedParameters];
  // Runs only after ParametersFit has passed, so the action may read the checked places without
  // testing their types again.
  void (*run)(WindowCommand&);
};

// Reads the url from 4, the name from 5, options from 6 and the after-behaviour from 7. Options
// start from WindowFeature's defaults.
void OpenWindow(WindowCommand& c, bool noParent) {
  WindowFeature feature;
  c.registry.ConvertDictionaryToWindowFeature(c.args->GetDictionary(6), feature);
  c.registry.Open(c.browser, c.Text(4), c.Text(5), feature,
                  static_cast<AfterBehaviorOpenWindow>(c.Int(7)), noParent,
                  std::wstring());
}

// Tray menu entries come only from a dictionary at index 7 of an
// eight-entry list that holds a "menu" list.
std::vector<MenuFeature> TrayItems(WindowCommand& c) {
  std::vector<MenuFeature> items;
  // Non-dictionary menu elements are skipped below; an element with missing keys still yields an
  // entry with defaults.
  if (c.argc != 8 || c.args->GetType(7) != VTYPE_DICTIONARY) return items;
  CefRefPtr<CefDictionaryValue> options = c.args->GetDictionary(7);
  if (options->GetType("menu") != VTYPE_LIST) return items;
  CefRefPtr<CefListValue> menu = options->GetList("menu");
  for (size_t i = 0; i < menu->GetSize(); ++i) {
    if (menu->GetType(i) != VTYPE_DICTIONARY) continue;
    MenuFeature item;
    c.registry.ConvertDictionaryToMenuFeature(menu->GetDictionary(i), item);
    items.push_back(item);
  }
  return items;
}

// A missing or non-string member gives an empty string instead of failing.
std::string TextMember(CefRefPtr<CefDictionaryValue> dict, const char* key) {
  if (dict->GetType(key) != VTYPE_STRING) return std::string();
  return StringUtil::ToUTF8Str(dict->GetString(key).ToWString());
}

// Display name to action; a repeated display name keeps its first action.
std::map<std::string, std::string> StatusMenuItems(CefRefPtr<CefListValue> list) {
  std::map<std::string, std::string> items;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (list->GetType(i) != VTYPE_DICTIONARY) continue;
    CefRefPtr<CefDictionaryValue> item = list->GetDictionary(i);
    // emplace does not overwrite, so a repeated display name keeps its first action. Items without
    // a display name all share the empty key.
    items.emplace(TextMember(item, "displayName"), TextMember(item, "actionName"));
  }
  return items;
}

// Looked up in table order, names compared exactly. Only "GetDroppedFiles"
// and the two text queries read anything back from the registry.
const WindowCommandRow kWindowCommands[] = {
    {"Open", OnMismatch::BadArguments, CountRule::AtLeast, 8, {S, S, D, I},
     [](WindowCommand& c) { OpenWindow(c, false); }},
    {"OpenEx", OnMismatch::BadArguments, CountRule::AtLeast, 8, {S, S, D, I},
     [](WindowCommand& c) { OpenWindow(c, true); }},
    {"Navigate", OnMismatch::BadArguments, CountRule::AtLeast, 5, {S},
     [](WindowCommand& c) { c.registry.Navigate(c.browser, c.Text(4)); }},
    {"SetSize", OnMismatch::BadArguments, CountRule::AtLeast, 6, {I, I},
     [](WindowCommand& c) { c.registry.SetSize(c.browser, c.Int(4), c.Int(5)); }},
    {"CenterWindow", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.CenterWindow(c.browser); }},
    {"Minimize", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.Minimize(c.browser); }},
    {"Maximize", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.Maximize(c.browser); }},
    {"FullScreen", OnMismatch::Ignore, CountRule::Exactly, 5, {B},
     [](WindowCommand& c) { c.registry.FullScreen(c.browser, c.Bool(4)); }},
    {"Restore", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.Restore(c.browser); }},
    {"Hide", OnMismatch::Ignore, CountRule::Exactly, 6, {S, I},
     [](WindowCommand& c) {
       // Any nonzero value is passed as 1.
       c.registry.Hide(c.browser, c.Text(4), c.Int(5) != 0 ? 1 : 0);
     }},
    {"HideAll", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.HideAll(); }},
    {"Close", OnMismatch::Ignore, CountRule::Exactly, 6, {S, I},
     [](WindowCommand& c) { c.registry.Close(c.browser, c.Text(4), c.Int(5) != 0); }},
    {"Show", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.Show(c.browser); }},
    {"SetCaptions", OnMismatch::BadArguments, CountRule::Exactly, 5, {L},
     [](WindowCommand& c) {
       std::vector<CefRect> areas;
       c.registry.ConverListToCaptions(c.args->GetList(4), areas);
       c.registry.SetCaptions(c.browser, areas);
     }},
    {"sendWindowsMsg", OnMismatch::BadArguments, CountRule::Exactly, 5, {S},
     [](WindowCommand& c) {
       // The text is converted to UTF-8 here and back to wide text inside SendWindowsMsg before it
       // is parsed.
       c.registry.SendWindowsMsg(StringUtil::ToUTF8Str(c.Text(4)));
     }},
    {"SetTray", OnMismatch::BadArguments, CountRule::AtLeast, 7, {S, S},
     [](WindowCommand& c) {
       std::vector<MenuFeature> items = TrayItems(c);
       // Index 6 is unchecked, so a missing or non-bool entry reads as false.
       c.registry.SetTray(c.browser, c.Text(4), c.Text(5), c.AnyAsBool(6), items);
     }},
    {"FlashTray", OnMismatch::BadArguments, CountRule::AtLeast, 6, {X, I},
     [](WindowCommand&) {}},
    {"DisableDBClick", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.DisableDBClick(c.browser); }},
    {"EnableDBClick", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) { c.registry.EnableDBClick(c.browser); }},
    {"Move", OnMismatch::BadArguments, CountRule::AtLeast, 7, {S, I, I},
     [](WindowCommand& c) {
       c.registry.Move(c.browser, c.Text(4), c.Int(5), c.Int(6));
     }},
    {"SetTrayBalloon", OnMismatch::BadArguments, CountRule::Exactly, 8, {I, S, S, I},
     [](WindowCommand&) {}},
    {"FlashWindow", OnMismatch::BadArguments, CountRule::Exactly, 6, {I, I},
     [](WindowCommand& c) {
       c.registry.FlashWindow(c.browser, static_cast<unsigned int>(c.Int(4)),
                              static_cast<unsigned int>(c.Int(5)));
     }},
    {"SetIconWithNumber", OnMismatch::BadArguments, CountRule::Exactly, 5, {I},
     [](WindowCommand& c) { c.registry.SetIconWithNumber(c.browser, c.Int(4)); }},
    {"SetTop", OnMismatch::BadArguments, CountRule::Exactly, 5, {B},
     [](WindowCommand& c) { c.registry.SetTop(c.browser, c.Bool(4)); }},
    {"setPosition", OnMismatch::BadArguments, CountRule::Exactly, 6, {I, I},
     [](WindowCommand& c) { c.registry.setPosition(c.browser, c.Int(4), c.Int(5)); }},
    {"SetCaretPosition", OnMismatch::BadArguments, CountRule::Exactly, 7, {I, I, I},
     [](WindowCommand& c) {
       c.registry.SetCaretPosition(c.browser, c.Int(4), c.Int(5), c.Int(6));
     }},
    {"GetDroppedFiles", OnMismatch::NoCheck, CountRule::Any, 0, {},
     [](WindowCommand& c) {
       std::wstring text;
       c.code = c.registry.GetDroppedFiles(c.browser, text);
       c.Answer(text);
     }},
    {"RegisterHotKey", OnMismatch::BadArguments, CountRule::Exactly, 7, {I, I, I},
     [](WindowCommand& c) {
       c.registry.RegisterHotKey(c.browser, c.Int(4), c.Int(5), c.Int(6));
     }},
    {"InitStatusMenuBar", OnMismatch::BadArguments, CountRule::Exactly, 5, {L},
     [](WindowCommand& c) {
       c.registry.InitStatusMenuBar(c.browser, StatusMenuItems(c.args->GetList(4)));
     }},
    {"DisplayStatusMenuBar", OnMismatch::BadArguments, CountRule::Exactly, 5, {I},
     [](WindowCommand& c) { c.registry.DisplayStatusMenuBar(c.browser, c.Int(4)); }},
    {"UnRegisterHotKey", OnMismatch::BadArguments, CountRule::Exactly, 5, {I},
     [](WindowCommand& c) { c.registry.UnRegisterHotKey(c.browser, c.Int(4)); }},
    {"GetWindowHwnd", OnMismatch::Ignore, CountRule::Exactly, 5, {S},
     [](WindowCommand& c) {
       // An unknown name gives a null view, which is answered as "0".
       NSView* view = c.registry.GetWindowHwnd(c.Text(4));
       c.Answer(std::to_wstring(
           static_cast<int64_t>(reinterpret_cast<intptr_t>(view))));
     }},
    {"SetAssociatedWithMobile", OnMismatch::Ignore, CountRule::AtLeast, 8, {S, S, I, I},
     [](WindowCommand& c) {
       c.registry.SetAssociatedWithMobile(c.Text(4), c.Text(5), c.Int(6), c.Int(7));
     }},
};

// row.count is compared with argc, which counts the whole list including the four header entries.
bool CountFits(const WindowCommandRow& row, int argc) {
  switch (row.countRule) {
    case CountRule::Any:
      return true;
    case CountRule::Exactly:
      return argc == row.count;
    case CountRule::AtLeast:
      return argc >= row.count;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

bool ParametersFit(const WindowCommandRow& row, int argc,
                   const scoped_refptr<CefListValue>& args) {
  if (!CountFits(row, argc)) return false;
  // Rows that list fewer than four types leave the rest of the array zero-filled, which equals X
  // (VTYPE_INVALID), so those places are skipped.
  for (size_t i = 0; i < kMaxCheckedParameters; ++i) {
    if (row.types[i] == X) continue;
    // Also guards the actions against a count that overstates the list.
    if (!args || args->GetType(kFirstParameter + i) != row.types[i]) return false;
  }
  return true;
}

}  // namespace

// The first row whose name matches exactly is used. When the parameters do not fit, a BadArguments
// row sets that code, while an Ignore row returns with code as the caller set it. A name absent
// from the table gives UnknownMethod.
void WindowManager::Dispatch(scoped_refptr<CefBrowser> browser,
                             const CefString& method, int argc,
                             scoped_refptr<CefListValue> args, int& code,
                             scoped_refptr<CefListValue>& reply) {
  const std::string name = method.ToString();
  for (const WindowCommandRow& row : kWindowCommands) {
    if (name != row.name) continue;
    if (!ParametersFit(row, argc, args)) {
      if (row.onMismatch == OnMismatch::BadArguments) code = BadArguments;
      return;
    }
    // The command is built only after the check, and it holds the caller's code and reply by
    // reference.
    WindowCommand command{*this, browser, argc, args, code, reply};
    row.run(command);
    return;
  }
  code = UnknownMethod;
}

}  // namespace pontis
