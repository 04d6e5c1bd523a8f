/*
 * Serves the "client" scheme. The factory judges trust once per request from the frame's URL and,
 * only for a trusted page, points the facade's current browser at the requester. The handler
 * parses the decoded URL into service, method and arguments, then either calls the service at once
 * or posts a ServiceTask to the UI or file thread, which calls it there and then continues the
 * request. CallService leaves the answer in result and a status in status. GetResponseHeaders
 * turns result into UTF-8 bytes in responseData, and ReadResponse copies them out in chunks from
 * readOffset. Cancel only sets a flag that a pending task checks before it calls the service.
 */
#include "ClientScheme.h"

#include <algorithm>
#include <cstring>

#include "CefClient.h"
#include "CommandErrorCode.h"
#include "browser/ClientHandler.h"
#include "include/cef_task.h"
#include "korvel/StringUtil.h"
#include "service/ServiceManager.h"
#include "utils/PageTrust.h"
#include "utils/StringSplit.h"

namespace pontis {

namespace {

const char kLogSource[] = "ClientScheme";
// ParseUrl finds this prefix anywhere in the decoded URL, not only at its start.
const wchar_t kPrefix[] = L"client://javascript/";

}  // namespace

CefRefPtr<CefResourceHandler> ClientSchemeHandlerFactory::Create(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString&,
    CefRefPtr<CefRequest>) {
  // Without a frame, the && short-circuits, so trust is false however IsTrusted would judge an
  // empty page.
  const std::string page = frame ? frame->GetURL().ToString() : std::string();
  const bool trusted = frame && PageTrust::Application().IsTrusted(page);
  // A page that may not use the services must not change which browser
  // they act on either.
  if (trusted) CefClient::GetInstance()->SetCefBrowser(browser);
  // An untrusted request still gets a handler; its ProcessRequest logs the refusal and fails the
  // request.
  return new ClientSchemeHandler(browser, trusted, page);
}

ClientSchemeHandler::ClientSchemeHandler(scoped_refptr<CefBrowser> browser, bool trusted,
                                         const std::string& page)
    : browser(browser), trusted_(trusted), page_(page) {}

// Runs a service of the UI thread there, then lets the request go on.
class ClientSchemeHandler::ServiceTask : public CefTask {
 public:
  ServiceTask(CefRefPtr<ClientSchemeHandler> handler, std::string service,
              std::wstring method, std::vector<std::wstring> args,
              CefRefPtr<CefCallback> callback)
      : handler_(handler),
        service_(std::move(service)),
        method_(std::move(method)),
        args_(std::move(args)),
        callback_(callback) {}

  void Execute() override {
    // canceled_ is atomic because Cancel runs on the engine's thread while this runs on the posted
    // one. Continue is called even when the call was skipped, so the pending request is always
    // released.
    if (!handler_->canceled_.load()) handler_->CallService(service_, method_, args_);
    callback_->Continue();
  }

 private:
  // Holding a reference keeps the handler and its fields alive until the task has run.
  CefRefPtr<ClientSchemeHandler> handler_;
  const std::string service_;
  const std::wstring method_;
  const std::vector<std::wstring> args_;
  CefRefPtr<CefCallback> callback_;
  IMPLEMENT_REFCOUNTING(ServiceTask);
};

// Example: UnknownMethod (5) gives 404, while NoDroppedFiles (9) falls to the default and gives
// 500.
int ClientSchemeHandler::StatusForCode(int code) {
  switch (code) {
    case NoError:
      return 200;
    case BadArguments:
    case InvalidParameters:
      return 400;
    case UnknownModule:
    case UnknownMethod:
      return 404;
    default:
      return 500;
  }
}

void ClientSchemeHandler::CallService(const std::string& service, const std::wstring& method,
                                      const std::vector<std::wstring>& args) {
  // The service acts on the browser of this request, not on the shared
  // current browser, which the next request may already have replaced.
  ServiceManager* services = CefClient::GetInstance()->GetServiceManager();
  // result is handed to NotifyFor as the place for the answer; GetResponseHeaders later encodes
  // whatever it holds.
  status = StatusForCode(services->NotifyFor(browser, service, method, args, result));
}

bool ClientSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request,
                                         CefRefPtr<CefCallback> callback) {
  // Every run starts from empty state; status stays 0 unless CallService runs.
  result.clear();
  responseData.clear();
  readOffset = 0;
  status = 0;
  if (!trusted_) {
    // The request itself may carry the user's data: only the page is named.
    ClientHandler::LogRefused(kLogSource, __LINE__,
                              "client request refused, the page is not trusted", browser, page_);
    callback->Continue();
    return false;
  }
  const std::string url =
      StringUtil::URLDecode(request ? request->GetURL().ToString() : std::string());
  std::wstring service;
  std::wstring method;
  std::vector<std::wstring> args;
  ParseUrl(url, service, method, args);
  if (service.empty() || method.empty()) {
    callback->Continue();
    return false;
  }
  const std::string serviceName = StringUtil::ToUTF8Str(service);
  ServiceManager* services = CefClient::GetInstance()->GetServiceManager();
  // The UI thread is checked first, so a service that runs there goes to TID_UI even if the file
  // thread would also claim it.
  const bool onUIThread = services->RunsOnUIThread(serviceName);
  if (!onUIThread && !services->RunsOnFileThread(serviceName, method)) {
    // The inline path runs on the calling thread; result and status are set before Continue lets
    // headers be read.
    CallService(serviceName, method, args);
    callback->Continue();
    return true;
  }
  // No thread waits for another: the answer continues the request later.
  return CefPostTask(onUIThread ? TID_UI : TID_FILE,
                     new ServiceTask(this, serviceName, std::move(method),
                                     std::move(args), callback));
}

void ClientSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64& response_length, CefString&) {
  response->SetMimeType("text/html");
  // The status CallService set, for example 404 for an unknown method.
  response->SetStatus(status);
  CefResponse::HeaderMap headers;
  headers.insert(std::make_pair(CefString("Access-Control-Allow-Origin"), CefString("*")));
  response->SetHeaderMap(headers);
  // An empty result leaves responseData as ProcessRequest cleared it, so the length is 0.
  if (!result.empty()) responseData = StringUtil::ToUTF8Str(result);
  response_length = static_cast<int64>(responseData.size());
}

bool ClientSchemeHandler::ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                                       CefRefPtr<CefCallback>) {
  bytes_read = 0;
  // Returning false ends the body. A 10-byte body read 4 bytes at a time gives 4, 4 and 2 bytes,
  // then false.
  if (readOffset >= responseData.size() || bytes_to_read <= 0) return false;
  const size_t n = std::min(static_cast<size_t>(bytes_to_read), responseData.size() - readOffset);
  std::memcpy(data_out, responseData.data() + readOffset, n);
  readOffset += n;
  bytes_read = static_cast<int>(n);
  return true;
}

void ClientSchemeHandler::Cancel() { canceled_.store(true); }

void ClientSchemeHandler::ParseUrl(const std::string& url, std::wstring& service,
                                   std::wstring& method, std::vector<std::wstring>& args) {
  const std::wstring u = StringUtil::FromUTF8Str(url);
  const std::wstring prefix = kPrefix;
  const size_t p = u.find(prefix);
  if (p == std::wstring::npos) return;
  const size_t start = p + prefix.size();
  const size_t d1 = u.find(L'.', start);
  if (d1 == std::wstring::npos) return;
  const size_t d2 = u.find(L'.', d1 + 1);
  // The arguments start after the first "?" of the whole URL.
  const size_t q = u.find(L'?');
  // Both a second dot and a "?" are needed before anything is written: "Win.Move?x" has no second
  // dot and sets nothing.
  if (d2 == std::wstring::npos || q == std::wstring::npos) return;
  service = u.substr(start, d1 - start);
  method = u.substr(d1 + 1, d2 - d1 - 1);
  // With nothing after "?", args stays empty.
  if (q + 1 >= u.size() || u[q + 1] == L'\0') return;
  // A "!" right after "?" yields exactly one empty argument and ignores the rest, so "?!!!a" gives
  // [""].
  if (u[q + 1] == L'!') {
    args.push_back(std::wstring());
    return;
  }
  StringUtil::Split(u.substr(q + 1), std::wstring(L"!!!"), args);
}

}  // namespace pontis
