// The application object and the process-wide entry points: start-up,
// message loop, shutdown.
#ifndef CEF_INCLUDE_CEF_APP_H_
#define CEF_INCLUDE_CEF_APP_H_

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_resource_bundle_handler.h"
#include "include/cef_scheme.h"
#include "include/internal/cef_ptr.h"

class CefApp;

// For a sub-process (a "--type=" switch in |args|): runs that process to its
// end and answers its exit code. For the browser process: answers -1 at once.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);

// Starts the engine in the browser process; the calling thread becomes the
// UI thread. False when already started or when start-up fails.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Stops the engine. UI thread, after every browser has closed.
void CefShutdown();

// Runs the UI-thread work that is due, and returns.
void CefDoMessageLoopWork();

// Runs the UI thread's message loop until CefQuitMessageLoop.
void CefRunMessageLoop();

// Ends CefRunMessageLoop once the work already due has run. Any thread.
void CefQuitMessageLoop();

// Tells the engine a modal loop of the system is running (or has ended).
void CefSetOSModalLoop(bool osModalLoop);

// Call before anything else in the process when the host supports high-DPI
// displays.
void CefEnableHighDPISupport();

class CefApp : public virtual CefBaseRefCounted {
 public:
  // Before the process's command line is used; |process_type| is empty for
  // the browser process.
  virtual void OnBeforeCommandLineProcessing(
      const CefString& /*process_type*/,
      CefRefPtr<CefCommandLine> /*command_line*/) {}
  // Register custom schemes; called in every process.
  virtual void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() {
    return nullptr;
  }
};

#endif  // CEF_INCLUDE_CEF_APP_H_
