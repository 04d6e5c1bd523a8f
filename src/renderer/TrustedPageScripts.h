// Scripts of the shell that only the application's own pages may hear (the
// windows' messages to each other, global events, download progress). The
// browser process sends each as a message; the renderer runs it only if the
// main frame's document, at the moment the script would run, is a page the
// application trusts and, when the message names a document, is that very
// document. The browser's view of a frame lags behind it: a navigation it
// has sent may already have replaced the page it checked.
//
// Each document a main frame gets has an identity of this renderer's
// making, reported to the browser process when the document begins, so that
// what a document started (a download) can name it.
#ifndef PONTIS_SRC_RENDERER_TRUSTEDPAGESCRIPTS_H_
#define PONTIS_SRC_RENDERER_TRUSTEDPAGESCRIPTS_H_

#include <map>
#include <string>

#include "pontis_export.h"
#include "renderer/RenderDelegate.h"

namespace pontis {

class PONTIS_EXPORT TrustedPageScripts : public RenderDelegate {
 public:
  // Browser to renderer: [0] the script, [1] the document it is meant for,
  // or an empty text for whichever trusted document the frame shows.
  static const char kRunMessage[];
  // Renderer to browser, when a main frame's document begins: [0] its
  // identity.
  static const char kDocumentMessage[];

  TrustedPageScripts();

  // Takes kRunMessage, whether it runs the script or drops it.
  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                cef_process_id_t source_process,
                                scoped_refptr<CefProcessMessage> message) override;
  void OnContextCreated(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                        scoped_refptr<CefV8Context> context) override;
  void OnContextReleased(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                         scoped_refptr<CefV8Context> context) override;

 private:
  ~TrustedPageScripts() override;

  struct Document {
    std::string id;
    bool trusted = false;
  };
  // The document each browser's main frame shows now, by browser; none
  // while a document is being replaced or failed to load. Renderer thread.
  std::map<int, Document> documents_;

  IMPLEMENT_REFCOUNTING(TrustedPageScripts);
};

}  // namespace pontis

#endif  // PONTIS_SRC_RENDERER_TRUSTEDPAGESCRIPTS_H_
