// The browser-side end of the pages' asynchronous commands: takes the
// renderer's "JSCommond" and "CallNativeMethodAync" messages, runs the
// "Window", "App", "Dialog" and "Log" modules and answers "InvokeCallback"
// when the page waits for it. Commands are served only for browsers whose
// main frame shows a page the application trusts.
//
// Every entry runs on the UI thread except OnUploadResult, which the log
// uploader calls on its worker thread; that one only posts the page event
// to the UI thread.
#ifndef PONTIS_SRC_BROWSER_WINDOWEXTENSION_H_
#define PONTIS_SRC_BROWSER_WINDOWEXTENSION_H_

#include <map>
#include <memory>
#include <string>

#include "browser/BrowserDelegate.h"
#include "include/cef_values.h"
#include "pontis_export.h"
#include "utils/LogUploader.h"

namespace pontis {

class PONTIS_EXPORT WindowExtension : public BrowserDelegate,
                                      public ILogUploaderDelegate {
 public:
  WindowExtension();

  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                cef_process_id_t source_process,
                                scoped_refptr<CefProcessMessage> message) override;

  // One "JSCommond" message; always taken.
  bool OnJSCommandMessageReceived(scoped_refptr<CefBrowser> browser,
                                  cef_process_id_t source_process,
                                  scoped_refptr<CefProcessMessage> message);
  // One "CallNativeMethodAync" message; not taken when its header is bad.
  bool OnNativeMethondMessageReceived(scoped_refptr<CefBrowser> browser,
                                      cef_process_id_t source_process,
                                      scoped_refptr<CefProcessMessage> message);

  // The "App" module. The browser and the reply are not used: an "App"
  // answer carries nothing but the code.
  void AppMethodProcess(scoped_refptr<CefBrowser> browser, const CefString& method,
                        int argc, scoped_refptr<CefListValue> args, int& code,
                        scoped_refptr<CefListValue>& reply);
  // The "Dialog" module: starts a panel, which answers by itself when the
  // user has chosen. Arguments that do not fit start nothing.
  void DialogMethodProcess(scoped_refptr<CefBrowser> browser,
                           const CefString& method, int argc,
                           scoped_refptr<CefListValue> args, int callbackId);

  // The text entries of |dict| (UTF-8); entries of other types are skipped.
  static std::map<std::string, std::string> DictionaryToMap(
      scoped_refptr<CefDictionaryValue> dict);

  // Worker thread: the upload's result becomes "UploadLogComplete" in every
  // page, unless the shell is quitting or has shut down by then.
  void OnUploadResult(LogUploader* uploader, const std::string& result) override;

  // The uploader behind "Uploadlog", for tests and the host (log folder,
  // time-outs).
  LogUploader* logUploader() { return logUploader_.get(); }

 private:
  // Detaches from the uploader first: no upload result arrives once this
  // has started.
  ~WindowExtension() override;

  std::unique_ptr<LogUploader> logUploader_;

  IMPLEMENT_REFCOUNTING(WindowExtension);
};

// The script that dispatches the page-wide event |name| with |dataText|
// (script-literal text) as its data; the name is escaped so that it stays
// inside its string.
PONTIS_EXPORT std::wstring GlobalEventScript(const std::wstring& name,
                                             const std::wstring& dataText);

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_WINDOWEXTENSION_H_
