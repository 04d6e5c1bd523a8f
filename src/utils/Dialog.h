// Native open, save and folder panels for pages. Each panel is shown as a
// sheet on the window of the calling browser's view and answers the page
// later, when the user has chosen, with its own "InvokeCallback" message:
//
//   open    [callback id, path, path, ...]
//   save    [callback id, path]
//   folder  [callback id, 0, path]
//
// A cancelled panel, an open panel that ends without a file, and a folder
// panel whose choice is the folder it started in send nothing.
//
// Ownership: the open and save panels take over the Dialog they are given;
// the pending panel is its one owner and frees it once its completion has
// run, answered or not (or when the panel goes without ever completing).
// Main thread only.
#ifndef PONTIS_SRC_UTILS_DIALOG_H_
#define PONTIS_SRC_UTILS_DIALOG_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT Dialog {
 public:
  // Description to filter text ("*.png;*.jpg"), ordered by description.
  using Filters = std::map<std::wstring, std::wstring>;

  Dialog();
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Files only; several when |multiple|. Only the filter whose description
  // sorts first restricts the types. The title is not shown.
  static void RunOpenDialog(std::unique_ptr<Dialog> dialog,
                            scoped_refptr<CefBrowser> browser, const CefString& title,
                            const Filters& filters, bool multiple, int callbackId);
  // May create folders; |fileName| is proposed in the name field. Neither
  // the title nor the filters are used.
  static void RunSaveDialog(std::unique_ptr<Dialog> dialog,
                            scoped_refptr<CefBrowser> browser, const CefString& title,
                            const CefString& fileName, const Filters& filters,
                            int callbackId);
  // One folder, starting in |folder|. The panel does not need this object
  // after the call.
  void RunSelectFolder(scoped_refptr<CefBrowser> browser, const std::wstring& folder,
                       int callbackId);

  // Kept for the original interface; they do nothing.
  void RunDialog(NSView* view, const CefString& title, const Filters& filters);
  void SendDialogMessage(scoped_refptr<CefBrowser> browser, int callbackId,
                         const std::vector<std::wstring>& paths);

  // The file types an open panel allows for |filters|; empty allows all.
  static std::vector<std::string> AllowedFileTypes(const Filters& filters);

  // Dialog objects alive in the process, to check that each is freed once.
  static int LiveCount();
};

// Sends the open or save reply [callback id, paths...] to the browser's
// renderer, then frees |dialog|.
PONTIS_EXPORT void _sendDialogMessage(scoped_refptr<CefBrowser> browser, int callbackId,
                                      const std::vector<std::wstring>& paths,
                                      std::unique_ptr<Dialog> dialog);

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_DIALOG_H_
