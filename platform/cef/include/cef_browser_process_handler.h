// Browser-process callbacks of the application object.
#ifndef CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
#define CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_print_handler.h"
#include "include/cef_values.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // The engine's context is ready (UI thread, once, after CefInitialize).
  virtual void OnContextInitialized() {}
  // Before a sub-process starts; switches may be added (launcher thread).
  virtual void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> /*command_line*/) {}
  // Data for a new renderer's OnRenderThreadCreated (IO thread).
  virtual void OnRenderProcessThreadCreated(
      CefRefPtr<CefListValue> /*extra_info*/) {}
  virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
  // With an external message pump: when CefDoMessageLoopWork should run.
  virtual void OnScheduleMessagePumpWork(int64 /*delay_ms*/) {}
};

#endif  // CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
