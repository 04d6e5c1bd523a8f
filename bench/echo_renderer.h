// The renderer half of the raw echo: a render delegate that, on the
// browser's word, sends requests of a command's shape and counts the
// replies, with no script involved. Registered beside the shell's own
// delegates in the renderer application, so that the echo and the page's
// commands share the renderer process, its channel and its dispatch.
#ifndef PONTIS_BENCH_ECHO_RENDERER_H_
#define PONTIS_BENCH_ECHO_RENDERER_H_

#include <string>

#include "renderer/RenderDelegate.h"

namespace bench {

class EchoRenderDelegate : public pontis::RenderDelegate {
 public:
  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                cef_process_id_t source_process,
                                scoped_refptr<CefProcessMessage> message) override;

 private:
  void SendRequest(scoped_refptr<CefBrowser> browser, int id);
  static void SendMark(scoped_refptr<CefBrowser> browser);
  void Finish(scoped_refptr<CefBrowser> browser);

  // The run under way; renderer thread only.
  bool burst_ = false;
  std::string shape_;
  int perBatch_ = 1;
  int total_ = 0;
  int answered_ = 0;
  int bad_ = 0;

  IMPLEMENT_REFCOUNTING(EchoRenderDelegate);
};

// The main of this program when the engine starts it as a renderer: the
// shell's renderer application with the echo delegate added. Answers the
// exit code.
int RunEchoRenderer(int argc, char** argv);

}  // namespace bench

#endif  // PONTIS_BENCH_ECHO_RENDERER_H_
