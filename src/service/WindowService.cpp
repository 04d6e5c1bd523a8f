/*
 * Dispatches "Window" service calls through a table of method name, minimum argument count and
 * handler. processMessageFor finds the entry whose name matches exactly, checks the argument
 * count, and bundles the browser, window registry, arguments and result into a Call for the
 * handler. processMessage does the same for the facade's current browser. A browser the client
 * handler no longer reports open is cleared to null first, so every handler treats it as no
 * window. Unknown names answer UnknownMethod, and a missing registry answers NoError with the
 * result untouched.
 */
#include "service/WindowService.h"

#include "CefClient.h"
#include "CommandErrorCode.h"
#include "browser/BrowserWindow.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "korvel/StringUtil.h"

namespace pontis {

namespace {

using Args = std::vector<std::wstring>;

// Registry, args and result are references to the caller's objects, so handlers write their answer
// straight into the caller's result string.
struct Call {
  scoped_refptr<CefBrowser> browser;  // may be null: as if there were no window
  WindowManager& registry;
  const Args& args;
  std::wstring& result;
};

// Names are compared exactly, case included, which is why both GetWindowPos and getWindowRect
// spellings must be requested as written.
struct Method {
  const wchar_t* name;
  size_t arguments;  // fewer answer BadArguments
  void (*run)(Call& call);
};

// Walks browser to host to native view to registered window; any missing link yields an empty
// string rather than an error.
std::wstring UserDataOf(Call& c) {
  if (!c.browser) return std::wstring();
  scoped_refptr<CefBrowserHost> host = c.browser->GetHost();
  NSView* view = host ? static_cast<NSView*>(host->GetWindowHandle()) : nullptr;
  scoped_refptr<BrowserWindow> window = view ? c.registry.GetWindow(view) : nullptr;
  return window ? StringUtil::FromUTF8Str(window->GetUserData()) : std::wstring();
}

// Scanned in order by processMessageFor, and the first matching name wins. Answers are text:
// "1"/"0", "true"/"false", a number or a JSON object.
const Method kMethods[] = {
    {L"GetTrayPos", 0,
     [](Call& c) {
       std::wstring out;
       // Without a browser the result is still overwritten, with an empty string.
       if (c.browser) c.registry.GetTrayPos(c.browser, out);
       c.result = out;
     }},
    {L"GetWindowStatue", 0,
     [](Call& c) { c.result = std::to_wstring(c.registry.GetWindowStatue(c.browser)); }},
    {L"IsWindowOpen", 1,
     [](Call& c) { c.result = c.registry.IsWindowOpen(c.browser, c.args[0]) ? L"1" : L"0"; }},
    {L"GetWindowPos", 0, [](Call& c) { c.registry.GetWindowPos(c.browser, c.result); }},
    {L"getWindowRect", 1,
     [](Call& c) {
       // Zeroed first, so any value GetWindowArea does not set is reported as 0.
       int x = 0, y = 0, width = 0, height = 0;
       c.registry.GetWindowArea(c.browser, c.args[0], x, y, width, height);
       // For x=10, y=20, width=300, height=200 this gives
       // {"x":10,"y":20,"width":300,"height":200}.
       c.result = L"{\"x\":" + std::to_wstring(x) + L",\"y\":" + std::to_wstring(y) +
                  L",\"width\":" + std::to_wstring(width) + L",\"height\":" +
                  std::to_wstring(height) + L"}";
     }},
    {L"GetWindowUserData", 0, [](Call& c) { c.result = UserDataOf(c); }},
    {L"getAssociatedWndName", 1,
     [](Call& c) { c.result = c.registry.GetAssociatedWithMobile(c.args[0]); }},
    {L"unassociatedWndName", 2,
     [](Call& c) { c.result = c.registry.UnassociateWindow(c.args[0], c.args[1]); }},
    {L"hasWindow", 1,
     [](Call& c) { c.result = c.registry.GetWindowHwnd(c.args[0]) ? L"true" : L"false"; }},
};

}  // namespace

int WindowService::processMessage(const std::wstring& method, const Args& args,
                                  std::wstring& result) {
  return processMessageFor(CefClient::GetInstance()->currentBrowser(), method, args, result);
}

int WindowService::processMessageFor(scoped_refptr<CefBrowser> browser,
                                     const std::wstring& method, const Args& args,
                                     std::wstring& result) {
  for (const Method& m : kMethods) {
    if (method != m.name) continue;
    // Only too few arguments are refused, and extra ones are ignored; this check comes before the
    // shell is consulted.
    if (args.size() < m.arguments) return BadArguments;
    CefClient* shell = CefClient::GetInstance();
    WindowManager* registry = shell->windowManager();
    // Before the shell has started there is no window to ask about.
    if (!registry) return NoError;
    // A call queued before its browser closed must not reach for the view
    // the browser left behind.
    scoped_refptr<ClientHandler> handler = shell->clientHandler();
    // A null browser stays null; a non-null one is kept only when a handler exists and reports it
    // open.
    if (browser && !(handler && handler->IsOpen(browser))) browser = nullptr;
    Call call{browser, *registry, args, result};
    m.run(call);
    return NoError;
  }
  return UnknownMethod;
}

}  // namespace pontis
