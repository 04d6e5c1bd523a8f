#include "renderer/ClientExtensionHandler.h"

#include <string>

#include "CefJSConversion.h"
#include "CommandErrorCode.h"
#include "MessageRouterHandler.h"
#include "include/cef_process_message.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/CGEvent.h"
#include "sarn/Log.h"
#include "utils/PageTrust.h"

namespace {

const char kLogSource[] = "ClientExtensionHandler";
const char kInvokeCallback[] = "InvokeCallback";

// This handler's own answer to file functions whose arguments do not fit.
const int kArgumentsDoNotFit = 3;

enum class Function {
  kCallAyncMethod,
  kJSCommond,
  kGetFileSize,
  kFileExist,
  kOpenFile,
  kDeleteFile,
  kOpenFolder,
  kCopyFile,
  kSaveFile,
  kGetDirectoryContent,
  kIsCapsLockPressed,
  kGetSystemFonts,
};

struct FunctionEntry {
  const char* name;
  Function function;
  int stringArguments;  // the arguments that fit: this many strings; -1: any
};

const FunctionEntry kFunctions[] = {
    {"CallAyncMethod", Function::kCallAyncMethod, -1},
    {"JSCommond", Function::kJSCommond, -1},
    {"GetFileSize", Function::kGetFileSize, 1},
    {"FileExist", Function::kFileExist, 1},
    {"OpenFile", Function::kOpenFile, 1},
    {"DeleteFile", Function::kDeleteFile, 1},
    {"OpenFolder", Function::kOpenFolder, 1},
    {"CopyFile", Function::kCopyFile, 2},
    {"SaveFile", Function::kSaveFile, 2},
    {"GetDirectoryContent", Function::kGetDirectoryContent, 1},
    {"IsCapsLockPressed", Function::kIsCapsLockPressed, -1},
    {"GetSystemFonts", Function::kGetSystemFonts, -1},
};

const FunctionEntry* FindFunction(const std::string& name) {
  for (const FunctionEntry& entry : kFunctions) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

bool ArgumentsFit(const FunctionEntry& entry,
                  const std::vector<scoped_refptr<CefV8Value>>& arguments) {
  if (entry.stringArguments < 0) return true;
  if (arguments.size() != static_cast<size_t>(entry.stringArguments)) return false;
  for (const scoped_refptr<CefV8Value>& argument : arguments) {
    if (!argument || !argument->IsString()) return false;
  }
  return true;
}

std::wstring WideArgument(const std::vector<scoped_refptr<CefV8Value>>& arguments,
                          size_t index) {
  return arguments[index]->GetStringValue().ToWString();
}

// Ids wrap around instead of overflowing; a wrap needs 2^32 requests.
int IdAfter(int id) {
  return static_cast<int>(static_cast<unsigned int>(id) + 1u);
}

}  // namespace

ClientExtensionHandler::ClientExtensionHandler() : nextCallbackId(0) {}

ClientExtensionHandler::~ClientExtensionHandler() = default;

// The page is known by its frame's address, which the page itself cannot
// change; a context without a frame is no page of ours. The caller is the
// page whose script runs (the entered context), not the page the function
// belongs to (the current one): a page may hold another page's functions.
bool ClientExtensionHandler::CallerIsTrusted() {
  scoped_refptr<CefV8Context> context = CefV8Context::GetEnteredContext();
  scoped_refptr<CefFrame> frame = context ? context->GetFrame() : nullptr;
  const std::string url = frame ? frame->GetURL().ToString() : std::string();
  if (pontis::PageTrust::Application().IsTrusted(url)) return true;
  if (!context) return false;
  // Counted under the browser over time, as the browser process counts its
  // refusals: a page that loads itself again, as often as it likes, gets no
  // more lines than one that stays.
  scoped_refptr<CefBrowser> browser = context->GetBrowser();
  pontis::PageTrust::LogRefused(kLogSource, __LINE__,
                                "extension call refused, the page is not trusted",
                                url.empty() ? std::string("(none)") : url,
                                browser ? browser->GetIdentifier() : 0);
  return false;
}

bool ClientExtensionHandler::Execute(
    const CefString& name, scoped_refptr<CefV8Value> /*object*/,
    const std::vector<scoped_refptr<CefV8Value>>& arguments,
    scoped_refptr<CefV8Value>& retval, CefString& /*exception*/) {
  const std::string function = name.ToString();
  const FunctionEntry* entry = FindFunction(function);
  if (!entry) return false;

  // Only calls that would do something ask whether the page may.
  const bool fit = ArgumentsFit(*entry, arguments);
  const bool serve = fit && entry->function != Function::kGetSystemFonts &&
                     CallerIsTrusted();

  switch (entry->function) {
    case Function::kCallAyncMethod:
    case Function::kJSCommond:
      if (serve) CallNativeMethodAync(arguments, name);
      break;
    case Function::kGetFileSize:
      retval = CefV8Value::CreateDouble(
          serve ? static_cast<double>(FileUtil::GetFileSize(WideArgument(arguments, 0)))
                : 0.0);
      break;
    case Function::kFileExist:
      retval = CefV8Value::CreateBool(serve &&
                                      FileUtil::FileExist(WideArgument(arguments, 0)));
      break;
    case Function::kOpenFile:
      retval = CefV8Value::CreateInt(
          serve ? FileUtil::OpenFile(WideArgument(arguments, 0)) : kArgumentsDoNotFit);
      break;
    case Function::kDeleteFile:
      retval = CefV8Value::CreateInt(
          serve ? FileUtil::DeleteFileEx(WideArgument(arguments, 0)) : kArgumentsDoNotFit);
      break;
    case Function::kOpenFolder:
      retval = CefV8Value::CreateInt(
          serve ? FileUtil::OpenFolder(WideArgument(arguments, 0)) : kArgumentsDoNotFit);
      break;
    case Function::kCopyFile:
      retval = CefV8Value::CreateInt(
          serve ? FileUtil::CopyFileEX(WideArgument(arguments, 0),
                                       WideArgument(arguments, 1))
                : kArgumentsDoNotFit);
      break;
    case Function::kSaveFile: {
      int result = kArgumentsDoNotFit;
      if (serve) {
        const std::wstring path = StringUtil::FromUTF8Str(
            StringUtil::ToUTF8Str(WideArgument(arguments, 0)));
        result = FileUtil::SaveFile(path, arguments[1]->GetStringValue().ToString());
      }
      retval = CefV8Value::CreateInt(result);
      break;
    }
    case Function::kGetDirectoryContent:
      // A fitting call answers nothing; any other gets an empty array.
      if (!serve) retval = CefV8Value::CreateArray(0);
      break;
    case Function::kIsCapsLockPressed:
      retval = CefV8Value::CreateBool(
          serve && (CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState) &
                    kCGEventFlagMaskAlphaShift) != 0);
      break;
    case Function::kGetSystemFonts:
      retval = CefV8Value::CreateArray(0);
      break;
  }
  return true;
}

void ClientExtensionHandler::CallNativeMethodAync(
    const std::vector<scoped_refptr<CefV8Value>>& arguments, const CefString& name) {
  // The request, and its reply, are the calling page's.
  scoped_refptr<CefV8Context> context = CefV8Context::GetEnteredContext();
  if (!context) return;
  scoped_refptr<CefBrowser> browser = context->GetBrowser();

  const size_t count = arguments.size();
  scoped_refptr<CefV8Value> callback;
  if (count >= 2 && arguments.back() && arguments.back()->IsFunction())
    callback = arguments.back();
  const size_t toSend = callback ? count - 1 : count;

  // Without a browser there is nowhere to send to, and nothing is kept that
  // could wait for a reply.
  if (!browser) return;

  scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create(name);
  scoped_refptr<CefListValue> list = message->GetArgumentList();
  pontis::CefJSConversion::V8ValueToList(CefV8Value::CreateInt(nextCallbackId), 0, list);
  pontis::CefJSConversion::V8ValueToList(CefV8Value::CreateBool(callback != nullptr), 1,
                                         list);

  for (size_t k = 0; k < toSend; ++k) {
    if (pontis::CefJSConversion::V8ValueToList(arguments[k], static_cast<int>(k + 2),
                                               list))
      continue;
    Log(kLogSource, __LINE__, 2).Stream() << "invalid parameters, index: " << k;
    if (callback) {
      scoped_refptr<CefV8Value> reply = CefV8Value::CreateArray(1);
      reply->SetValue(0, CefV8Value::CreateInt(pontis::InvalidParameters));
      context->Enter();
      callback->ExecuteFunction(nullptr, {reply});
      context->Exit();
    }
    return;
  }

  // Stored before sending, so that a reply can never arrive ahead of its
  // entry; taken back out when the message did not go.
  const int id = nextCallbackId;
  if (callback) callbacks[id] = PendingCallback(context, callback);
  if (!browser->SendProcessMessage(PID_BROWSER, message)) {
    if (callback) callbacks.erase(id);
    return;
  }
  nextCallbackId = IdAfter(id);
}

bool ClientExtensionHandler::OnProcessMessageReceived(
    scoped_refptr<CefBrowser> /*browser*/, cef_process_id_t /*source_process*/,
    scoped_refptr<CefProcessMessage> message) {
  if (!message || message->GetName().ToString() != kInvokeCallback) return false;
  scoped_refptr<CefListValue> list = message->GetArgumentList();
  // A reply must name its request; one that does not is ours, but empty.
  if (!list || list->GetSize() == 0 || list->GetType(0) != VTYPE_INT) return true;

  auto found = callbacks.find(list->GetInt(0));
  if (found == callbacks.end()) return true;
  // Out of the map before the page runs: the callback may call again, and
  // that call may store under a new id or release this context.
  const PendingCallback pending = found->second;
  callbacks.erase(found);

  const scoped_refptr<CefV8Context>& context = pending.first;
  if (!context->IsValid() || !context->Enter()) return true;
  if (context->GetBrowser()) {
    const int size = static_cast<int>(list->GetSize());
    scoped_refptr<CefV8Value> reply = CefV8Value::CreateArray(size - 1);
    for (int i = 1; i < size; ++i) {
      scoped_refptr<CefV8Value> value;
      pontis::CefJSConversion::ListToV8Value(list, i, value);
      reply->SetValue(i - 1, value);
    }
    pending.second->ExecuteFunction(nullptr, {reply});
  }
  context->Exit();
  return true;
}

void ClientExtensionHandler::OnContextReleased(scoped_refptr<CefBrowser> /*browser*/,
                                               scoped_refptr<CefFrame> /*frame*/,
                                               scoped_refptr<CefV8Context> context) {
  for (auto it = callbacks.begin(); it != callbacks.end();) {
    if (it->second.first->IsSame(context))
      it = callbacks.erase(it);
    else
      ++it;
  }
  pontis::MessageRouterHandler::GetInstance()->OnContextReleased(context);
}
