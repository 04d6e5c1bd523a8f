#include "browser/ClientHandler.h"

#include <cctype>
#include <set>
#include <vector>

#include "CefClient.h"
#include "browser/BrowserWindow.h"
#include "browser/WindowManager.h"
#include "MessageRouterHandler.h"
#include "include/cef_parser.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "renderer/TrustedPageScripts.h"
#include "sarn/Log.h"
#include "utils/NameFold.h"
#include "utils/PageTrust.h"
#include "utils/ViewUtil.h"

namespace pontis {

namespace {
const char kLogSource[] = "ClientHandler";
const int kF12KeyCode = 123;
// Renderer crashes reloaded in the life of the process, across browsers.
const int kMaxCrashReloads = 3;
// A download whose address and suggestion give no usable name.
const char kFallbackDownloadName[] = "download";

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The address as URL parsers read it: without the spaces and control
// characters around it, nor tabs and line breaks anywhere in it.
std::string ParsedText(const std::string& url) {
  size_t begin = 0, end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= ' ') --end;
  std::string text;
  for (size_t i = begin; i < end; ++i) {
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') text.push_back(url[i]);
  }
  return text;
}

// The scheme of an address in lower case, or empty when it has none: a
// letter, then letters, digits, "+", "-" or ".", up to the first ":". So
// "host:8080/" has the scheme "host", as every URL parser reads it.
std::string SchemeOf(const std::string& url) {
  if (url.empty() || !IsAsciiLetter(url[0])) return std::string();
  size_t i = 1;
  while (i < url.size() && (IsAsciiLetter(url[i]) || (url[i] >= '0' && url[i] <= '9') ||
                            url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return std::string();
  std::string scheme = url.substr(0, i);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Whether what follows a web address's "scheme:" names a host.
bool HasHost(const std::string& rest) {
  size_t begin = rest.find_first_not_of("/\\");
  if (begin == std::string::npos) return false;
  std::string authority = rest.substr(begin, rest.find_first_of("/\\?#", begin) - begin);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return !authority.empty() && authority[0] != ':';
}

// Whether a text without a scheme begins with a host name: labels of
// letters, digits and hyphens joined by dots (at least one), followed by
// its end, "/", "?" or "#". The external browser reads such a text as a
// web address of that host; anything else (a relative path, a query, an
// escaped scheme) it would read in a way the page chose.
bool BeginsWithHostName(const std::string& text) {
  const std::string host = text.substr(0, text.find_first_of("/?#"));
  if (host.find('.') == std::string::npos) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

// Whether the external browser may be handed the address: a web address
// with a host, a mail address, or a host name (and path) without a scheme.
// Any other scheme is one a page could misuse there (a file share, a
// script, another application's handler).
bool GoesOutside(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme == "http" || scheme == "https") return HasHost(url.substr(scheme.size() + 1));
  if (!scheme.empty()) return scheme == "mailto";
  return BeginsWithHostName(url);
}

// Hands an address to the external browser if it may go there; otherwise
// drops it, as a refusal of the page in |browser|.
void OpenOutside(const std::string& url, CefRefPtr<CefBrowser> browser) {
  const std::string text = ParsedText(url);
  if (GoesOutside(text)) {
    openURL(text);
    return;
  }
  ClientHandler::LogRefused(kLogSource, __LINE__, "popup dropped, not opened outside", browser,
                            text);
}

// The longest file name the file systems take, in bytes.
const size_t kMaxNameBytes = 255;

// The name a download saves under: |name|, numbered when |n| > 0
// ("report (2).pdf"), cut to what a file system takes. The number always
// stays whole. A name with a query loses the end of its query first; one
// without loses the end of its stem, so that its extension stays.
std::string DownloadName(const std::string& name, int n) {
  const size_t query = name.find('?');
  const size_t dot = name.substr(0, query).rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = name.substr(0, hasExtension ? dot : query);
  const std::string rest = name.substr(stem.size());  // extension and query
  const std::string number = n > 0 ? " (" + std::to_string(n) + ")" : std::string();
  if (stem.size() + number.size() + rest.size() <= kMaxNameBytes) return stem + number + rest;
  const size_t room = kMaxNameBytes - number.size();
  if (query != std::string::npos) {
    const std::string kept = FitUtf8(stem + rest, room, false);
    return kept.size() > stem.size() ? stem + number + kept.substr(stem.size()) : kept + number;
  }
  if (rest.size() < room) return FitUtf8(stem, room - rest.size(), false) + number + rest;
  return FitUtf8(stem + rest, room, true) + number;
}

bool IsControlByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// A file name made plain, or empty when it names no file of its own: the
// spaces and control bytes around it go, those within it and any "\"
// become "_", and what is left must not be "." or "..". The checks come
// after the cleaning, so that nothing cleaned away can hide a name they
// refuse.
std::string UsableName(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || IsControlByte(text[begin]))) ++begin;
  while (end > begin && (text[end - 1] == ' ' || IsControlByte(text[end - 1]))) --end;
  std::string name = text.substr(begin, end - begin);
  for (char& c : name) {
    if (IsControlByte(c) || c == '\\') c = '_';
  }
  return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

ClientHandler::ClientHandler(long) {}

ClientHandler::~ClientHandler() = default;

NSView* ClientHandler::ViewOf(CefRefPtr<CefBrowser> browser) {
  return static_cast<NSView*>(browser->GetHost()->GetWindowHandle());
}

void ClientHandler::RegisterBrowserDelegate(BrowserDelegate* delegate) {
  browserDelegates.insert(scoped_refptr<BrowserDelegate>(delegate));
}

scoped_refptr<CefBrowser> ClientHandler::GetBrowser(NSView* view) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  // Of several browsers in one view, the one registered last.
  auto it = _browser.upper_bound(view);
  if (it == _browser.begin()) return nullptr;
  --it;
  return it->first == view ? it->second : nullptr;
}

size_t ClientHandler::BrowserCount() {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  return _browser.size();
}

void ClientHandler::ExecuteJSForAllBrowsers(const std::wstring& code) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  for (auto& entry : _browser) {
    CefRefPtr<CefFrame> frame = entry.second->GetMainFrame();
    if (frame) frame->ExecuteJavaScript(code, "", 0);
  }
}

void ClientHandler::ExecuteJSForTrustedBrowsers(const std::wstring& code) {
  std::vector<scoped_refptr<CefBrowser>> browsers;
  {
    std::lock_guard<std::recursive_mutex> lock(browserLock);
    for (auto& entry : _browser) {
      CefRefPtr<CefFrame> frame = entry.second->GetMainFrame();
      if (frame && PageTrust::Application().IsTrusted(frame->GetURL().ToString()))
        browsers.push_back(entry.second);
    }
  }
  const CefString script(code);
  for (const auto& browser : browsers) SendTrustedScript(browser, script, std::string());
}

void ClientHandler::SendTrustedScript(CefRefPtr<CefBrowser> browser, const CefString& code,
                                      const std::string& document) {
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create(TrustedPageScripts::kRunMessage);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, code);
  args->SetString(1, document);
  browser->SendProcessMessage(PID_RENDERER, message);
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  if (!messageRouter_) {
    CefMessageRouterConfig config;
    messageRouter_ = CefMessageRouterBrowserSide::Create(config);
    messageRouter_->AddHandler(MessageRouterHandler::GetInstance(), true);
  }
  // Windowless browsers made in one parent view share its key. Each is kept:
  // one left out would be invisible to Quit and to page events, and a quit
  // would end the loop while it still lived.
  _browser.emplace(ViewOf(browser), browser);
  // A popup (or DevTools) counts its refusals under its opener's: a page
  // gains no log lines by opening more of itself.
  int source = browser->GetIdentifier();
  NSView* openerView = static_cast<NSView*>(browser->GetHost()->GetOpenerWindowHandle());
  scoped_refptr<CefBrowser> opener = openerView ? GetBrowser(openerView) : nullptr;
  if (opener) {
    const auto found = refusalSources_.find(opener->GetIdentifier());
    source = found != refusalSources_.end() ? found->second : opener->GetIdentifier();
  }
  refusalSources_[browser->GetIdentifier()] = source;
}

int ClientHandler::RefusalSource(CefRefPtr<CefBrowser> browser) {
  if (!browser) return 0;
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  const auto found = refusalSources_.find(browser->GetIdentifier());
  return found != refusalSources_.end() ? found->second : browser->GetIdentifier();
}

void ClientHandler::LogRefused(const char* source, int line, const char* what,
                               CefRefPtr<CefBrowser> browser, const std::string& page) {
  scoped_refptr<ClientHandler> handler = pontis::CefClient::GetInstance()->clientHandler();
  const int counted = handler ? handler->RefusalSource(browser)
                              : (browser ? browser->GetIdentifier() : 0);
  PageTrust::LogRefused(source, line, what, page, counted);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  scoped_refptr<BrowserWindow> window = WindowOf(browser);
  if (window && !window->IsClosed()) window->CloseWindowOnly();
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  NSView* key = ViewOf(browser);
  // The engine ends the browser's downloads without a last update: their
  // names are free now.
  const int id = browser->GetIdentifier();
  documents_.erase(id);
  for (auto it = downloads_.begin(); it != downloads_.end();)
    it = it->second.browserId == id ? downloads_.erase(it) : std::next(it);
  {
    std::lock_guard<std::recursive_mutex> lock(browserLock);
    // Only the entry that really belongs to this browser goes: another
    // browser may have been registered under the same view since.
    auto range = _browser.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second->IsSame(browser)) {
        _browser.erase(it);
        break;
      }
    }
    refusalSources_.erase(id);
    Log(kLogSource, __LINE__, 0).Stream()
        << "ClientHandler::OnBeforeClose: size = " << _browser.size()
        << ",removed hwd:" << static_cast<void*>(key)
        << ", _closing:" << _closing;
  }
  if (_closing && BrowserCount() == 0 && messageRouter_) {
    messageRouter_->RemoveHandler(MessageRouterHandler::GetInstance());
    messageRouter_ = nullptr;
    CefQuitMessageLoop();
  }
}

void ClientHandler::Quit() {
  Log(kLogSource, __LINE__, 0).Stream() << "ClientHandler::Quit";
  _closing = true;
  if (BrowserCount() == 0) {
    CefQuitMessageLoop();
  } else {
    CloseAllWindowExcept(false, nullptr);
  }
}

void ClientHandler::CloseAllWindowExcept(bool except, NSView* keep) {
  Log(kLogSource, __LINE__, 0).Stream()
      << "close all window except:" << except
      << ",hwnd:" << static_cast<void*>(keep);
  // Browsers, not views: a view may hold several, and each must close.
  std::vector<std::pair<NSView*, scoped_refptr<CefBrowser>>> browsers;
  {
    std::lock_guard<std::recursive_mutex> lock(browserLock);
    Log(kLogSource, __LINE__, 0).Stream()
        << "ClientHandler::CloseAllWindowExcept, _browser.size = "
        << _browser.size();
    for (auto& entry : _browser) {
      NSView* view = ViewOf(entry.second);
      if (except && view == keep) continue;
      browsers.emplace_back(view, entry.second);
    }
  }
  // Closing may re-enter this handler (DoClose closes the native window,
  // which may start a quit), so the lock is not held here.
  for (int i = static_cast<int>(browsers.size()) - 1; i >= 0; --i) {
    if (!IsRegistered(browsers[i].first, browsers[i].second)) continue;
    browsers[i].second->GetHost()->CloseBrowser(true);
    Log(kLogSource, __LINE__, 0).Stream()
        << "ClientHandler::CloseAllWindowExcept i = " << i
        << ", hWndData:" << static_cast<void*>(browsers[i].first);
  }
}

bool ClientHandler::IsOpen(const scoped_refptr<CefBrowser>& browser) {
  return browser && IsRegistered(ViewOf(browser), browser);
}

bool ClientHandler::IsRegistered(NSView* view, const scoped_refptr<CefBrowser>& browser) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  auto range = _browser.equal_range(view);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->IsSame(browser)) return true;
  }
  return false;
}

bool ClientHandler::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefProcessId source_process,
    CefRefPtr<CefProcessMessage> message) {
  if (messageRouter_ &&
      messageRouter_->OnProcessMessageReceived(browser, source_process, message))
    return true;
  if (browser && message->GetName() == TrustedPageScripts::kDocumentMessage) {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (args && args->GetType(0) == VTYPE_STRING)
      documents_[browser->GetIdentifier()] = args->GetString(0).ToString();
    return true;
  }
  for (const auto& delegate : browserDelegates) {
    if (delegate->OnProcessMessageReceived(browser, source_process, message))
      return true;
  }
  return false;
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest>, bool) {
  if (messageRouter_) messageRouter_->OnBeforeBrowse(browser, frame);
  return false;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              TerminationStatus) {
  static int crashCount = 0;
  if (crashCount < kMaxCrashReloads) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->LoadURL(frame->GetURL());
    ++crashCount;
  }
  if (messageRouter_) messageRouter_->OnRenderProcessTerminated(browser);
}

bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>, bool,
                                       const CefString&, int,
                                       const CefString&, const CefString&,
                                       CefRefPtr<CefAuthCallback>) {
  return false;
}

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
  if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) &&
      model->GetCount() > 0)
    model->Clear();
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                  const CefString& target_url, const CefString&,
                                  CefLifeSpanHandler::WindowOpenDisposition, bool,
                                  const CefPopupFeatures&, CefWindowInfo&,
                                  CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) {
  if (target_url.empty()) return true;
  return HandleURLProtocol(target_url.ToWString(), browser);
}

bool ClientHandler::HandleURLProtocol(const std::wstring& url, CefRefPtr<CefBrowser> browser) {
  static const std::wstring internal_file_prefix = L"file://";
  static const std::wstring internal_tool_prefix = L"chrome-devtools://";
  static const std::wstring html_page = L"/html/page/";
  if (url.compare(0, internal_file_prefix.size(), internal_file_prefix) != 0 &&
      url.compare(0, internal_tool_prefix.size(), internal_tool_prefix) != 0) {
    OpenOutside(StringUtil::ToUTF8Str(url), browser);
    return true;
  }
  std::wstring path = url.size() > internal_file_prefix.size()
                          ? url.substr(internal_file_prefix.size())
                          : std::wstring();
  path = path.substr(0, path.find(L'?'));
  bool exists = FileUtil::FileExist(path);
  if (!exists) {
    exists = FileUtil::FileExist(
        StringUtil::FromUTF8Str(StringUtil::URLDecode(StringUtil::ToUTF8Str(path))));
  }
  const size_t page = url.find(html_page);
  if (page != std::wstring::npos) {
    const std::wstring tail = url.substr(page + html_page.size());
    if (!tail.empty() && tail.find(L'.') != std::wstring::npos && !exists) {
      OpenOutside(StringUtil::ToUTF8Str(tail), browser);
      return true;
    }
  }
  return false;
}

void ClientHandler::OnBeforeDownload(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
    const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) {
  const std::string url = download_item->GetOriginalUrl().ToString();
  // The last segment of the address; then the engine's suggestion (a
  // name, never a path); then a fixed name.
  const size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? std::string() : UsableName(url.substr(slash + 1));
  if (name.empty()) {
    const std::string suggested = suggested_name.ToString();
    name = UsableName(suggested.substr(suggested.rfind('/') + 1));
  }
  if (name.empty()) name = kFallbackDownloadName;

  // Neither a file that is there nor one another download is writing is
  // ever replaced: the name takes a number. Names are compared as the
  // client's volumes do, where "A.pdf" and "a.pdf" are one file.
  const std::string folder =
      StringUtil::ToUTF8Str(FileUtil::GetAppDataPath()) + "/Orvanta/temp/";
  std::set<std::wstring> taken;
  for (const auto& entry : downloads_) taken.insert(FoldedName(entry.second.path));
  std::string target = folder + DownloadName(name, 0);
  for (int n = 1;
       taken.count(FoldedName(target)) || FileUtil::FileExist(StringUtil::FromUTF8Str(target));
       ++n)
    target = folder + DownloadName(name, n);

  Download& download = downloads_[download_item->GetId()];
  download = Download();
  download.path = target;
  if (browser) {
    download.browserId = browser->GetIdentifier();
    const auto document = documents_.find(download.browserId);
    if (document != documents_.end()) download.document = document->second;
  }
  callback->Continue(target, false);
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefDownloadItem> download_item,
                                      CefRefPtr<CefDownloadItemCallback> callback) {
  const auto download = downloads_.find(download_item->GetId());
  if (!download_item->IsValid()) {
    // An item the engine has let go of has ended too: its name is free.
    if (download != downloads_.end()) downloads_.erase(download);
    return;
  }
  CefRefPtr<CefDictionaryValue> record = CefDictionaryValue::Create();
  record->SetString("savepath", download_item->GetFullPath());
  record->SetString("orgpath", download_item->GetOriginalUrl());
  record->SetInt("id", static_cast<int>(download_item->GetId()));
  record->SetDouble("totalbyte", static_cast<double>(download_item->GetTotalBytes()));
  record->SetDouble("speed", static_cast<double>(download_item->GetCurrentSpeed()));
  record->SetInt("perenct", download_item->GetPercentComplete());
  record->SetInt("iscomplete", download_item->IsComplete() ? 1 : 0);
  int status = -1;
  if (download_item->IsComplete()) {
    status = 0;
  } else if (download_item->IsInProgress()) {
    status = 1;
  } else if (download_item->IsCanceled()) {
    callback->Cancel();
  }
  record->SetInt("status", status);
  // Only the document that started the download, while it is still there
  // and trusted: the path and the address may carry what other pages must
  // not see. Its renderer decides; a browser known to show another page is
  // not even sent it.
  std::string document;
  if (download != downloads_.end() && browser &&
      browser->GetIdentifier() == download->second.browserId) {
    const auto shown = documents_.find(download->second.browserId);
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (shown != documents_.end() && shown->second == download->second.document && frame &&
        PageTrust::Application().IsTrusted(frame->GetURL().ToString()))
      document = download->second.document;
  }
  // An ended download frees its name for later ones.
  if (status != 1 && download != downloads_.end()) downloads_.erase(download);
  if (document.empty()) return;

  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(record);
  const std::string json = CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
  const std::string script = std::string("var e = new CustomEvent(\"DOWNFILE\",{detail:") +
                             json + "});document.dispatchEvent(e);";
  SendTrustedScript(browser, script, document);
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                                CefDragHandler::DragOperationsMask) {
  if (!dragData->IsFile()) return false;
  std::vector<CefString> names;
  dragData->GetFileNames(names);
  scoped_refptr<BrowserWindow> window = WindowOf(browser);
  if (window) window->SetDroppedFiles(names);
  return false;
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>,
                                              const std::vector<CefDraggableRegion>&) {}

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool, bool) {}
void ClientHandler::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                TransitionType) {
  // The document shown so far has gone; its successor reports itself when
  // it begins (a page that fails to load never does).
  if (browser && frame && frame->IsMain()) documents_.erase(browser->GetIdentifier());
}
void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) {}
void ClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode,
                                const CefString&, const CefString&) {}

bool ClientHandler::OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) {
  const std::wstring tip = text.empty() ? std::wstring() : text.ToWString();
  scoped_refptr<BrowserWindow> window = WindowOf(browser);
  if (window) window->SetToolTip(tip);
  return true;
}

scoped_refptr<BrowserWindow> ClientHandler::WindowOf(CefRefPtr<CefBrowser> browser) {
  WindowManager* manager = pontis::CefClient::GetInstance()->windowManager();
  return manager ? manager->GetWindow(ViewOf(browser)) : nullptr;
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                  const CefKeyEvent& event, CefEventHandle,
                                  bool*) {
  if (event.type == KEYEVENT_RAWKEYDOWN && event.windows_key_code == kF12KeyCode) {
    ShowDevTools(browser, CefPoint(0, 0));
    return true;
  }
  return false;
}

void ClientHandler::ShowDevTools(scoped_refptr<CefBrowser> browser,
                                 const CefPoint& inspectAt) {
  CefWindowInfo windowInfo;
  CefBrowserSettings settings;
  browser->GetHost()->ShowDevTools(windowInfo, this, settings, inspectAt);
}

scoped_refptr<CefRenderHandler> ClientHandler::GetRenderHandler(
    scoped_refptr<CefBrowser> browser) {
  auto it = renderHandlers_.find(ViewOf(browser));
  return it == renderHandlers_.end() ? nullptr : it->second;
}

bool ClientHandler::GetRootScreenRect(CefRefPtr<CefBrowser> browser,
                                      CefRect& rect) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetRootScreenRect(browser, rect);
}

bool ClientHandler::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetViewRect(browser, rect);
}

bool ClientHandler::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX,
                                   int viewY, int& screenX, int& screenY) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool ClientHandler::GetScreenInfo(CefRefPtr<CefBrowser> browser,
                                  CefScreenInfo& screen_info) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetScreenInfo(browser, screen_info);
}

void ClientHandler::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnPopupShow(browser, show);
}

void ClientHandler::OnPopupSize(CefRefPtr<CefBrowser> browser,
                                const CefRect& rect) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnPopupSize(browser, rect);
}

void ClientHandler::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                            const RectList& dirtyRects, const void* buffer,
                            int width, int height) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void ClientHandler::OnCursorChange(CefRefPtr<CefBrowser> browser,
                                   CefCursorHandle cursor, CursorType type,
                                   const CefCursorInfo& custom_cursor_info) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnCursorChange(browser, cursor, type, custom_cursor_info);
}

bool ClientHandler::StartDragging(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDragData> drag_data,
                                  CefRenderHandler::DragOperationsMask allowed_ops, int x, int y) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->StartDragging(browser, drag_data, allowed_ops, x, y);
}

void ClientHandler::UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                                     CefRenderHandler::DragOperation operation) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->UpdateDragCursor(browser, operation);
}

void ClientHandler::SetRenderHandler(NSView* view,
                                     scoped_refptr<CefRenderHandler> handler) {
  renderHandlers_[view] = handler;
}

void ClientHandler::RemoveRenderHandler(NSView* view) {
  renderHandlers_.erase(view);
}

void ClientHandler::SetProxyAuthInfo(const std::wstring& user,
                                     const std::wstring& password) {
  proxyUser = user;
  proxyPassword = password;
}

void ClientHandler::GetProxyAuthInfo(std::wstring& user, std::wstring& password) {
  user = proxyUser;
  password = proxyPassword;
}

void ClientHandler::GetAuthInfoCallback(std::wstring& user,
                                        std::wstring& password) {
  SetProxyAuthInfo(user, password);
}

bool ClientHandler::GetAuthInfoFromUserInput(std::wstring&, std::wstring&, int) {
  return true;
}

void ClientHandler::SetLanguage(int value) { language = value; }

void ClientHandler::closeModalDialog(NSView*) {}

}  // namespace pontis
