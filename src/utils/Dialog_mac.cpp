/*
 * Runs the macOS open, save and folder panels as sheets and answers the page from each panel's
 * completion handler with an "InvokeCallback" process message to the renderer. Open and save
 * panels park the browser, callback id and owned Dialog in a shared PendingPanel captured by their
 * handler. Finish then either passes the Dialog to _sendDialogMessage, which sends and frees it,
 * or frees it directly. The folder panel builds its reply inline and owns no Dialog. An atomic
 * counter tracks live Dialog objects for LiveCount.
 */
#include <atomic>

#include "include/cef_process_message.h"
#include "korvel/StringUtil.h"
#include "utils/Dialog.h"

namespace pontis {

namespace {

const char kReplyMessage[] = "InvokeCallback";

// Raised in every constructor and lowered in every destructor, so a count above zero after all
// panels have ended means a Dialog is still alive.
std::atomic<int> gLiveDialogs{0};

// The window of the browser's view; nil when the view is in none, and the
// panel then runs on its own.
NSWindow* SheetWindowOf(const scoped_refptr<CefBrowser>& browser) {
  // With no browser, nil is passed as the sheet window.
  if (!browser) return nullptr;
  NSView* view = static_cast<NSView*>(browser->GetHost()->GetWindowHandle());
  return view ? view->window() : nullptr;
}

std::wstring PathOf(const NSURL* url) {
  return StringUtil::FromUTF8Str(url->path());
}

// What a pending open or save panel holds until its completion has run.
struct PendingPanel {
  scoped_refptr<CefBrowser> browser;
  int callbackId = 0;
  // Moved out by Finish and null afterwards, which marks this panel as already finished.
  std::unique_ptr<Dialog> dialog;
};

// Sends the reply when there is something to send; frees the Dialog in
// every case, exactly once (a handler that ran has nothing left to free).
void Finish(PendingPanel& pending, const std::vector<std::wstring>& paths) {
  // Taking ownership first means every early return below destroys the Dialog right here; only a
  // non-empty reply hands it on to _sendDialogMessage.
  std::unique_ptr<Dialog> dialog = std::move(pending.dialog);
  // Already finished, so a second completion finds nothing to free and sends nothing.
  if (!dialog) return;
  if (paths.empty()) return;
  _sendDialogMessage(pending.browser, pending.callbackId, paths, std::move(dialog));
}

}  // namespace

Dialog::Dialog() { ++gLiveDialogs; }
Dialog::~Dialog() { --gLiveDialogs; }

int Dialog::LiveCount() { return gLiveDialogs.load(); }

std::vector<std::string> Dialog::AllowedFileTypes(const Filters& filters) {
  std::vector<std::string> types;
  if (filters.empty()) return types;
  // std::map orders by description, so begin() is the filter whose description sorts first; all
  // other filters are ignored.
  const std::string first = StringUtil::ToUTF8Str(filters.begin()->second);
  NSPtr<NSString> text = NSString::stringWithUTF8String(first.c_str());
  if (!text) return types;
  text = text->lowercaseString();
  // "*.*" must go before "*.", or it would leave a stray "*". For example, "*.PNG; *.jpg" becomes
  // "*.png; *.jpg", then "png; jpg", then "png;jpg", and finally {"png","jpg"}. A lone "*.*" ends
  // empty and allows all types.
  text = text->stringByReplacingOccurrencesOfString("*.*", "");
  text = text->stringByReplacingOccurrencesOfString("*.", "");
  text = text->stringByReplacingOccurrencesOfString(" ", "");
  if (text->length() == 0) return types;
  for (const NSPtr<NSString>& piece : text->componentsSeparatedByString(";"))
    types.push_back(piece->UTF8String());
  return types;
}

void Dialog::RunOpenDialog(std::unique_ptr<Dialog> dialog,
                           scoped_refptr<CefBrowser> browser, const CefString&,
                           const Filters& filters, bool multiple, int callbackId) {
  NSPtr<NSOpenPanel> panel = NSOpenPanel::openPanel();
  panel->setCanChooseFiles(YES);
  panel->setCanChooseDirectories(NO);
  panel->setAllowsMultipleSelection(multiple ? YES : NO);
  const std::vector<std::string> types = AllowedFileTypes(filters);
  if (!types.empty()) panel->setAllowedFileTypes(types);

  // Shared so the handler's copy outlives this function; after the return, the handler's capture
  // is the only owner of the Dialog.
  auto pending = std::make_shared<PendingPanel>();
  pending->browser = browser;
  pending->callbackId = callbackId;
  pending->dialog = std::move(dialog);
  // The layer keeps the panel alive until its handler has run, so the
  // handler need not hold it (holding it would tie the two together).
  NSOpenPanel* open = panel.get();
  panel->beginSheetModalForWindow(
      SheetWindowOf(browser), [open, pending](NSModalResponse response) {
        std::vector<std::wstring> paths;
        // A cancel leaves paths empty, so Finish frees the Dialog without replying.
        if (response == NSModalResponseOK) {
          for (NSURL* url : open->URLs()) paths.push_back(PathOf(url));
        }
        Finish(*pending, paths);
      });
}

void Dialog::RunSaveDialog(std::unique_ptr<Dialog> dialog,
                           scoped_refptr<CefBrowser> browser, const CefString&,
                           const CefString& fileName, const Filters&, int callbackId) {
  NSPtr<NSSavePanel> panel = NSSavePanel::savePanel();
  panel->setCanCreateDirectories(YES);
  panel->setNameFieldStringValue(StringUtil::ToUTF8Str(fileName.ToWString()));

  auto pending = std::make_shared<PendingPanel>();
  pending->browser = browser;
  pending->callbackId = callbackId;
  pending->dialog = std::move(dialog);
  NSSavePanel* save = panel.get();
  panel->beginSheetModalForWindow(
      SheetWindowOf(browser), [save, pending](NSModalResponse response) {
        std::vector<std::wstring> paths;
        // An OK that comes without a URL is handled like a cancel.
        if (response == NSModalResponseOK && save->URL())
          paths.push_back(PathOf(save->URL()));
        Finish(*pending, paths);
      });
}

void Dialog::RunSelectFolder(scoped_refptr<CefBrowser> browser,
                             const std::wstring& folder, int callbackId) {
  NSPtr<NSOpenPanel> panel = NSOpenPanel::openPanel();
  panel->setDirectoryURL(NSURL::fileURLWithPath(StringUtil::ToUTF8Str(folder)).get());
  panel->setCanChooseFiles(NO);
  panel->setCanChooseDirectories(YES);
  panel->setAllowsMultipleSelection(NO);
  NSOpenPanel* open = panel.get();
  panel->beginSheetModalForWindow(
      SheetWindowOf(browser),
      [open, browser, callbackId, folder](NSModalResponse response) {
        if (response != NSModalResponseOK) return;
        for (NSURL* url : open->URLs()) {
          const std::wstring path = PathOf(url);
          // Choosing the folder the panel started in is no choice.
          if (path == folder) return;
          CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(kReplyMessage);
          CefRefPtr<CefListValue> args = reply->GetArgumentList();
          args->SetInt(0, callbackId);
          // Slot 1 is fixed at 0 and the path sits in slot 2, unlike open and save replies, whose
          // paths start at slot 1.
          args->SetInt(1, 0);
          args->SetString(2, path);
          if (browser) browser->SendProcessMessage(PID_RENDERER, reply);
        }
      });
}

// Accepts its arguments and does nothing.
void Dialog::RunDialog(NSView*, const CefString&, const Filters&) {}

void Dialog::SendDialogMessage(scoped_refptr<CefBrowser>, int,
                               const std::vector<std::wstring>&) {}

void _sendDialogMessage(scoped_refptr<CefBrowser> browser, int callbackId,
                        const std::vector<std::wstring>& paths,
                        std::unique_ptr<Dialog> dialog) {
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(kReplyMessage);
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  args->SetInt(0, callbackId);
  // Callback id 7 with two paths gives the list [7, path1, path2].
  for (size_t i = 0; i < paths.size(); ++i)
    args->SetString(i + 1, paths[i]);
  if (browser) browser->SendProcessMessage(PID_RENDERER, reply);
  // The Dialog is freed whether or not a browser was there to receive the reply.
  dialog.reset();
}

}  // namespace pontis
