// The "client" scheme: a page requests
//   client://javascript/<service>.<method>.<ignored>?<arg>!!!<arg>...
// and the response body is the named service's answer. The host registers
// the factory for the scheme "client"; the engine calls the factory and the
// handler on its IO thread.
#ifndef PONTIS_SRC_CLIENTSCHEME_H_
#define PONTIS_SRC_CLIENTSCHEME_H_

#include <atomic>
#include <string>
#include <vector>

#include "include/cef_resource_handler.h"
#include "include/cef_scheme.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT ClientSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  // Requests of frames the application trusts (PageTrust) record their
  // browser as the facade's current browser and are served; any other
  // request, and one without a frame, gets a handler that refuses it.
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name,
                                       CefRefPtr<CefRequest> request) override;

 private:
  IMPLEMENT_REFCOUNTING(ClientSchemeHandlerFactory);
};

class PONTIS_EXPORT ClientSchemeHandler : public CefResourceHandler {
 public:
  // |page| is the requesting page's address, which a refusal logs (as
  // PageTrust::LogRefused shows it). Window services act on |browser|.
  ClientSchemeHandler(scoped_refptr<CefBrowser> browser, bool trusted,
                      const std::string& page);

  // Fails (false) for a refused request and for a URL outside the grammar.
  // Otherwise calls the service, at once or, for a service of the UI
  // thread or a long file job, on that thread, and continues the request
  // when the answer is ready.
  bool ProcessRequest(CefRefPtr<CefRequest> request,
                      CefRefPtr<CefCallback> callback) override;
  // "text/html", the status (200 when the service answered 0, 400 for bad
  // arguments, 404 for an unknown service or method, 500 otherwise), the
  // one header "Access-Control-Allow-Origin: *", the body's byte length.
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                          CefString& redirectUrl) override;
  bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                    CefRefPtr<CefCallback> callback) override;
  // A service call still waiting for its thread is not made.
  void Cancel() override;

  // Reads service, method and arguments from a decoded URL; leaves them
  // untouched when the URL is outside the grammar. Reads no field.
  void ParseUrl(const std::string& url, std::wstring& service, std::wstring& method,
                std::vector<std::wstring>& args);

  // The response status for a service's result code.
  static int StatusForCode(int code);

 private:
  class ServiceTask;
  void CallService(const std::string& service, const std::wstring& method,
                   const std::vector<std::wstring>& args);

  scoped_refptr<CefBrowser> browser;
  std::string responseData;
  std::wstring result;
  size_t readOffset = 0;
  int status = 0;

  const bool trusted_;
  const std::string page_;
  std::atomic<bool> canceled_{false};

  IMPLEMENT_REFCOUNTING(ClientSchemeHandler);
};

}  // namespace pontis

#endif  // PONTIS_SRC_CLIENTSCHEME_H_
