// The helper program the engine starts for each of its sub-processes. Every
// sub-process runs with the shell's renderer application object; started
// without a sub-process type, the program falls back to the facade.
#include "CefClient.h"
#include "include/cef_app.h"
#include "macos/Foundation.h"
#include "renderer/AppRenderer.h"

int main(int argc, char** argv) {
  CefMainArgs mainArgs(argc, argv);
  scoped_refptr<CefApp> app = new AppRenderer();
  const int exitCode = CefExecuteProcess(mainArgs, app, nullptr);
  app = nullptr;
  if (exitCode >= 0) return exitCode;

  pontis::CefClient::GetInstance()->InitializeSubProcess(argc, argv);
  NSLog("OrvantaRender Leave");
  return 0;
}
