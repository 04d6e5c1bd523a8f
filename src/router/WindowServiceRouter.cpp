/*
 * Answers the router's window queries. The text after the marker gives a window name and an
 * action, and the action is checked before any window is looked up. Each query taken ends in one
 * Success or Failure call and returns true.
 */
#include "router/WindowServiceRouter.h"

#include <string>
#include <vector>

#include "CefClient.h"
#include "CommandErrorCode.h"
#include "browser/BrowserWindow.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "korvel/StringUtil.h"
#include "utils/StringSplit.h"

namespace pontis {

namespace {

const char kMarker[] = "WindowServiceRouter";

}  // namespace

bool WindowServiceRouter::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64,
                                  const CefString& request, bool,
                                  CefRefPtr<Callback> callback) {
  const std::string text = request.ToString();
  const size_t at = text.find(kMarker);
  if (at == std::string::npos) return false;
  std::vector<std::string> pieces;
  // For "WindowServiceRouterprefs$hide" the text after the 19-character marker is "prefs$hide",
  // which gives the name "prefs" and the action "hide"; anything before the marker is ignored.
  StringUtil::Split(text.substr(at + sizeof kMarker - 1), std::string("$"), pieces);
  if (pieces.size() != 2) {
    callback->Failure(BadArguments, "bad arguments");
    return true;
  }
  const std::string& action = pieces[1];
  if (action != "show" && action != "hide" && action != "close") {
    callback->Failure(UnknownMethod, "unknown action");
    return true;
  }
  // A query that waited while its page's browser closed (a quit, a parent
  // closing its child) acts on nothing: the windows may be going too.
  CefClient* shell = CefClient::GetInstance();
  scoped_refptr<ClientHandler> handler = shell->clientHandler();
  // Each lookup here short-circuits to null, so a closed browser, an unknown name or a view
  // without a window all end in the one failure below.
  WindowManager* registry = handler && handler->IsOpen(browser) ? shell->windowManager() : nullptr;
  NSView* view = registry ? registry->GetWindowHwnd(StringUtil::FromUTF8Str(pieces[0])) : nullptr;
  scoped_refptr<BrowserWindow> window = view ? registry->GetWindow(view) : nullptr;
  if (!window) {
    callback->Failure(NoDroppedFiles, "no such window");
    return true;
  }
  if (action == "show") {
    window->Show();
  } else if (action == "hide") {
    window->Hide();
  } else {
    window->Close(false);
  }
  callback->Success("ok");
  return true;
}

}  // namespace pontis
