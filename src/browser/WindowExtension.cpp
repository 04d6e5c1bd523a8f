/*
 * Handles the command messages that pages' renderers send to the browser process. Each message's
 * argument list starts with a header (callback id, whether a reply is wanted, module name, method
 * name) followed by the command's parameters. Once the header is checked and the page in the main
 * frame is found trusted, each command goes by module to the window manager, the App handlers
 * here, the dialog runners or the log, and the result code goes back to the renderer in an
 * InvokeCallback message when one was asked for. Log upload results come back from the LogUploader
 * through its delegate and are posted to the UI thread as a page event for every browser.
 */
#include "browser/WindowExtension.h"

#include <vector>

#include "CefClient.h"
#include "CefJSConversion.h"
#include "CommandErrorCode.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "include/cef_task.h"
#include "korvel/StringUtil.h"
#include "sarn/Log.h"
#include "utils/Dialog.h"
#include "utils/PageTrust.h"

namespace pontis {

namespace {

const char kLogSource[] = "WindowExtension";
// The message names are matched exactly as the renderer sends them.
const char kCommandMessage[] = "JSCommond";
const char kNativeMethodMessage[] = "CallNativeMethodAync";
const char kReplyMessage[] = "InvokeCallback";

// Index of the first command parameter; 0 to 3 are the header.
const int kHeaderSize = 4;

// Header layout: 0 the callback id (int), 1 whether the page waits for a reply (bool), 2 the
// module and 3 the method (strings); a null or shorter list fails, so later typed reads of slots 0
// to 3 hold.
bool HeaderIsGood(const scoped_refptr<CefListValue>& args) {
  return args && args->GetSize() >= static_cast<size_t>(kHeaderSize) &&
         args->GetType(0) == VTYPE_INT && args->GetType(1) == VTYPE_BOOL &&
         args->GetType(2) == VTYPE_STRING && args->GetType(3) == VTYPE_STRING;
}

// A null list counts as zero arguments, so the logs can still print a length.
int ArgumentCount(const scoped_refptr<CefListValue>& args) {
  return args ? static_cast<int>(args->GetSize()) : 0;
}

// The same test the renderer applies before it sends anything: a page the
// application does not trust must not drive it, even through a renderer
// that no longer plays by the rules.
bool FromTrustedPage(const scoped_refptr<CefBrowser>& browser, std::string& url) {
  // Without a browser or main frame nothing is trusted and url is left as it was, which is empty
  // at the only caller, so the refusal logs an empty page.
  if (!browser) return false;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return false;
  url = frame->GetURL().ToString();
  return PageTrust::Application().IsTrusted(url);
}

// Slots 0 and 1 of the reply carry the callback id and the result code; any later slots a module
// handler already filled stay as they are.
void SendReply(const scoped_refptr<CefBrowser>& browser,
               scoped_refptr<CefProcessMessage> reply, int callbackId, int code) {
  scoped_refptr<CefListValue> list = reply->GetArgumentList();
  list->SetInt(0, callbackId);
  list->SetInt(1, code);
  browser->SendProcessMessage(PID_RENDERER, reply);
}

void AnswerCode(const scoped_refptr<CefBrowser>& browser, int callbackId, int code) {
  SendReply(browser, CefProcessMessage::Create(kReplyMessage), callbackId, code);
}

// A refused command is answered like one with wrong arguments, so the page
// learns nothing more about the shell.
bool RefuseUntrusted(const scoped_refptr<CefBrowser>& browser,
                     const scoped_refptr<CefListValue>& args) {
  std::string url;
  if (FromTrustedPage(browser, url)) return false;
  ClientHandler::LogRefused(kLogSource, __LINE__, "command refused, the page is not trusted",
                            browser, url);
  // Only pages that wait for a reply get one; both callers run HeaderIsGood first, so slots 0 and
  // 1 hold the types read here.
  if (browser && args->GetBool(1)) AnswerCode(browser, args->GetInt(0), BadArguments);
  return true;
}

// Writes |text| as the content of a single-quoted script string.
std::wstring EscapeForQuotedScript(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      // Example: the text a'b followed by a newline becomes a\'b\n, which stays inside the single
      // quotes of the script string instead of ending it or breaking the line.
      case L'\\': out += L"\\\\"; break;
      case L'\'': out += L"\\'"; break;
      case L'\r': out += L"\\r"; break;
      case L'\n': out += L"\\n"; break;
      // Line terminators to older script engines.
      case 0x2028: out += L"\\u2028"; break;
      case 0x2029: out += L"\\u2029"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds description-to-pattern pairs from a list of dictionaries: entries that are not
// dictionaries are skipped, and a missing or non-string desc or filter key reads as an empty
// string, so several entries without desc end up as one entry under the empty key.
std::map<std::wstring, std::wstring> FilterMap(scoped_refptr<CefListValue> list) {
  std::map<std::wstring, std::wstring> filters;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (list->GetType(i) != VTYPE_DICTIONARY) continue;
    CefRefPtr<CefDictionaryValue> item = list->GetDictionary(i);
    auto text = [&item](const char* key) {
      return item->GetType(key) == VTYPE_STRING ? item->GetString(key).ToWString()
                                                : std::wstring();
    };
    // A later filter of the same description replaces the earlier one.
    filters[text("desc")] = text("filter");
  }
  return filters;
}

// Runs the upload event on the UI thread, where the browsers live, unless
// the shell has begun to quit by then. Once the engine has shut down the
// task cannot even be posted.
class UploadEventTask : public CefTask {
 public:
  explicit UploadEventTask(std::wstring script) : script_(std::move(script)) {}

  // The handler is fetched when the task runs, not when it is posted, so a quit begun in between
  // still stops the script.
  void Execute() override {
    scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
    if (!handler || handler->IsClosing()) return;
    handler->ExecuteJSForAllBrowsers(script_);
  }

 private:
  const std::wstring script_;
  IMPLEMENT_REFCOUNTING(UploadEventTask);
};

}  // namespace

// Only the event name is escaped; dataText is placed as a script expression as it is. Example:
// name x with data {} gives var e = new CustomEvent('x',{detail:{data:
// {}},});document.dispatchEvent(e);
std::wstring GlobalEventScript(const std::wstring& name, const std::wstring& dataText) {
  return L"var e = new CustomEvent('" + EscapeForQuotedScript(name) +
         L"',{detail:{data: " + dataText + L"},});document.dispatchEvent(e);";
}

// The uploader reports back through its delegate, OnUploadResult.
WindowExtension::WindowExtension() : logUploader_(new LogUploader()) {
  logUploader_->setDelegate(this);
}

WindowExtension::~WindowExtension() {
  // Waits for a result call already running on a worker, and stops further
  // ones, before anything of this object goes.
  logUploader_->setDelegate(nullptr);
}

bool WindowExtension::OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                               cef_process_id_t source_process,
                                               scoped_refptr<CefProcessMessage> message) {
  // Returns true only for messages taken here: every JSCommond message counts as handled even when
  // malformed or refused, while a CallNativeMethodAync one reports what its handler returns.
  if (!message) return false;
  const std::string name = message->GetName().ToString();
  if (name == kCommandMessage) {
    OnJSCommandMessageReceived(browser, source_process, message);
    return true;
  }
  if (name == kNativeMethodMessage)
    return OnNativeMethondMessageReceived(browser, source_process, message);
  return false;
}

bool WindowExtension::OnJSCommandMessageReceived(scoped_refptr<CefBrowser> browser,
                                                 cef_process_id_t,
                                                 scoped_refptr<CefProcessMessage> message) {
  scoped_refptr<CefListValue> args = message->GetArgumentList();
  const int argc = ArgumentCount(args);
  if (!HeaderIsGood(args)) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "JSCommond message argument error, argLen: " << argc;
    return true;
  }
  // The trust check comes after the header check because RefuseUntrusted reads slots 0 and 1.
  if (RefuseUntrusted(browser, args)) return true;

  const int callbackId = args->GetInt(0);
  const bool waits = args->GetBool(1);
  const std::string module = args->GetString(2).ToString();
  const CefString method = args->GetString(3);
  // code starts as NoError and a module branch changes it only on failure; the reply is built up
  // front so the Window module can add its results to replyArgs.
  int code = NoError;
  scoped_refptr<CefProcessMessage> reply = CefProcessMessage::Create(kReplyMessage);
  scoped_refptr<CefListValue> replyArgs = reply->GetArgumentList();

  if (module == "Window") {
    CefClient::GetInstance()->windowManager()->Dispatch(browser, method, argc, args,
                                                        code, replyArgs);
  } else if (module == "App") {
    AppMethodProcess(browser, method, argc, args, code, replyArgs);
  } else if (module == "Dialog") {
    // The panel answers by itself; nothing is sent from here.
    DialogMethodProcess(browser, method, argc, args, callbackId);
    return true;
  } else if (module == "Log") {
    // The text is accepted and dropped: pages have no say in the shell's log.
    const bool fits = argc >= 5 && method.ToString() == "write" &&
                      args->GetType(4) == VTYPE_STRING;
    if (!fits) code = BadArguments;
  } else {
    code = UnknownModule;
  }

  // A reply goes only when the page waits for one, and never to a null browser.
  if (waits && browser) SendReply(browser, reply, callbackId, code);
  return true;
}

bool WindowExtension::OnNativeMethondMessageReceived(
    scoped_refptr<CefBrowser> browser, cef_process_id_t,
    scoped_refptr<CefProcessMessage> message) {
  scoped_refptr<CefListValue> args = message->GetArgumentList();
  if (!HeaderIsGood(args)) {
    Log(kLogSource, __LINE__, 2).Stream()
        << "OnNativeMethondMessageReceived message argument error, argLen: "
        << ArgumentCount(args);
    // Unlike the JSCommond path, a malformed message returns false, so the caller sees it as not
    // handled.
    return false;
  }
  if (RefuseUntrusted(browser, args)) return true;
  const std::string module = args->GetString(2).ToString();
  // Only the module is checked: App and Database answer NoError, and nothing is done with the
  // method or its parameters.
  const int code = (module == "App" || module == "Database") ? NoError : UnknownModule;
  if (args->GetBool(1) && browser) AnswerCode(browser, args->GetInt(0), code);
  return true;
}

void WindowExtension::AppMethodProcess(scoped_refptr<CefBrowser>,
                                       const CefString& methodName, int argc,
                                       scoped_refptr<CefListValue> args, int& code,
                                       scoped_refptr<CefListValue>&) {
  CefClient* shell = CefClient::GetInstance();
  const std::string method = methodName.ToString();
  if (method == "Quit") {
    shell->Quit();
  } else if (method == "DispatchGlobalEvent") {
    // argc counts the four header slots too, so 6 means exactly two parameters: the event name
    // (string) and the data (dictionary).
    if (argc != 6 || args->GetType(4) != VTYPE_STRING ||
        args->GetType(5) != VTYPE_DICTIONARY) {
      code = BadArguments;
      return;
    }
    std::wstring data;
    CefJSConversion::DictionaryToString(args->GetDictionary(5), data);
    // The page's data goes to the application's pages only.
    scoped_refptr<ClientHandler> handler = shell->clientHandler();
    if (handler)
      handler->ExecuteJSForTrustedBrowsers(
          GlobalEventScript(args->GetString(4).ToWString(), data));
  } else if (method == "setUserData") {
    if (argc != 6 || args->GetType(4) != VTYPE_STRING ||
        args->GetType(5) != VTYPE_STRING) {
      code = BadArguments;
      return;
    }
    // The two string parameters go to the shell as they are.
    shell->setUserData(args->GetString(4).ToWString(), args->GetString(5).ToWString());
  } else if (method == "clearUserData") {
    shell->clearUserData();
  } else if (method == "Uploadlog") {
    if (argc != 6 || args->GetType(4) != VTYPE_STRING ||
        args->GetType(5) != VTYPE_DICTIONARY) {
      code = BadArguments;
      return;
    }
    // The string parameter is converted to UTF-8 and only the dictionary's string entries go
    // along; the result arrives later through OnUploadResult.
    logUploader_->upload(StringUtil::ToUTF8Str(args->GetString(4).ToWString()),
                         DictionaryToMap(args->GetDictionary(5)));
  } else {
    code = UnknownMethod;
  }
}

void WindowExtension::DialogMethodProcess(scoped_refptr<CefBrowser> browser,
                                          const CefString& methodName, int argc,
                                          scoped_refptr<CefListValue> args,
                                          int callbackId) {
  const std::string method = methodName.ToString();
  // A malformed dialog call returns without sending anything, since replies for this module come
  // only from the dialog, so the page waiting on callbackId hears nothing from here.
  if (method == "RunOpenDialog") {
    if (argc != 7 || args->GetType(4) != VTYPE_STRING ||
        args->GetType(5) != VTYPE_LIST || args->GetType(6) != VTYPE_BOOL)
      return;
    // The Dialog object is handed over to RunOpenDialog, which owns it from then on; the
    // parameters are a string, a filter list and a flag.
    Dialog::RunOpenDialog(std::make_unique<Dialog>(), browser, args->GetString(4),
                          FilterMap(args->GetList(5)), args->GetBool(6), callbackId);
  } else if (method == "RunSaveDialog") {
    if (argc != 7 || args->GetType(4) != VTYPE_STRING ||
        args->GetType(5) != VTYPE_STRING || args->GetType(6) != VTYPE_LIST)
      return;
    Dialog::RunSaveDialog(std::make_unique<Dialog>(), browser, args->GetString(4),
                          args->GetString(5), FilterMap(args->GetList(6)), callbackId);
  } else if (method == "RunSelectFolderDialog") {
    if (argc != 5 || args->GetType(4) != VTYPE_STRING) return;
    // The folder picker runs on a temporary Dialog object rather than one handed over.
    Dialog().RunSelectFolder(browser, args->GetString(4).ToWString(), callbackId);
  }
}

// Keeps only string values, converted to UTF-8; other entries are skipped and a null dictionary
// gives an empty map.
std::map<std::string, std::string> WindowExtension::DictionaryToMap(
    scoped_refptr<CefDictionaryValue> dict) {
  std::map<std::string, std::string> map;
  if (!dict) return map;
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  for (const CefString& key : keys) {
    if (dict->GetType(key) != VTYPE_STRING) continue;
    map.emplace(StringUtil::ToUTF8Str(key.ToWString()),
                StringUtil::ToUTF8Str(dict->GetString(key).ToWString()));
  }
  return map;
}

void WindowExtension::OnUploadResult(LogUploader*, const std::string& result) {
  // The result is JSON-escaped so it stays inside the double-quoted string of the script, then
  // converted to the wide string that ExecuteJSForAllBrowsers takes.
  const std::wstring escaped = StringUtil::Ascii2Unicode(StringUtil::JsonEscape(result));
  const std::wstring script =
      L"var e = new CustomEvent('UploadLogComplete',{detail:{result: \"" + escaped +
      L"\"},});document.dispatchEvent(e);";
  // The browsers belong to the UI thread; a failed post means the engine is
  // gone, and then no page is left to tell.
  CefPostTask(TID_UI, new UploadEventTask(script));
}

}  // namespace pontis
