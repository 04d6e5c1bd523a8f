// The test renderer program. Started by the engine with --type=renderer it
// runs the renderer with the test application object. Started with a page
// URL it is a small browser process of its own that uses this very program
// as its renderer: once the page has loaded it prints "renderer <pid>" and
// runs until it is killed.
#include <cstdio>

#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "test_render_app.h"

namespace {

class PrintingClient : public CefClient, public CefLoadHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                 int) override {
    std::printf("renderer %d\n",
                cef_engine::RendererProcessId(browser->GetIdentifier()));
    std::fflush(stdout);
  }
  IMPLEMENT_REFCOUNTING(PrintingClient);
};

}  // namespace

int main(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  CefRefPtr<renderer_test::TestRenderApp> app = new renderer_test::TestRenderApp();
  const int code = CefExecuteProcess(args, app.get(), nullptr);
  if (code >= 0) return code;
  if (argc < 2) return 2;

  CefSettings settings;
  settings.no_sandbox = 1;
  if (!CefInitialize(args, settings, app.get(), nullptr)) return 1;
  CefRefPtr<PrintingClient> client = new PrintingClient();
  CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), argv[1],
                                CefBrowserSettings(), nullptr);
  CefRunMessageLoop();
  CefShutdown();
  return 0;
}
