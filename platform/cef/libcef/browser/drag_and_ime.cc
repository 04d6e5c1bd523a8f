// Input-method text and drags of a browser: the host's calls reach the page
// as input records (page_drag_ime.h), and the page's own drag starts and
// drop answers reach the client's render handler.
#include <sstream>

#include "include/cef_drag_handler.h"
#include "include/cef_render_handler.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"
#include "libcef/common/drag_data_impl.h"
#include "libcef/common/ipc_channel.h"

namespace cef_runtime {

namespace {

// Builds the argument list of one input record: the kind goes at index 0, and each caller fills
// its own fields from index 1 on.
CefRefPtr<CefListValue> Input(int kind) {
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetInt(0, kind);
  return args;
}

// Writes a range only for the recorded call text, as "from-to"; for example, from 2 and to 5 gives
// "2-5".
std::string Range(const CefRange& range) {
  return std::to_string(range.from) + "-" + std::to_string(range.to);
}

// The last component of a path, as a page may see a dropped file's name.
std::string BaseName(const std::string& path) {
  // Only "/" counts as a separator: "/tmp/a.txt" gives "a.txt", a name without "/" comes back
  // whole, and a path ending in "/" gives an empty name.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void BrowserHostImpl::ImeSetComposition(
    const CefString& text, const std::vector<CefCompositionUnderline>& underlines,
    const CefRange& replacement_range, const CefRange& selection_range) {
  // The recorded call keeps the replacement range and only the number of underlines; neither of
  // them goes into the record sent to the page.
  std::ostringstream call;
  call << "ImeSetComposition(" << text.ToString() << "," << underlines.size() << ","
       << Range(replacement_range) << "," << Range(selection_range) << ")";
  RecordCall(call.str());
  // The page gets the composition text at 1 and the selection bounds at 2 and 3, each narrowed to
  // int.
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputImeSetComposition);
  args->SetString(1, text);
  args->SetInt(2, static_cast<int>(selection_range.from));
  args->SetInt(3, static_cast<int>(selection_range.to));
  SendInput(args);
}

void BrowserHostImpl::ImeCommitText(const CefString& text, const CefRange& replacement_range,
                                    int relative_cursor_pos) {
  std::ostringstream call;
  call << "ImeCommitText(" << text.ToString() << "," << Range(replacement_range) << ","
       << relative_cursor_pos << ")";
  RecordCall(call.str());
  // Of the three arguments, only the text goes to the page, at index 1; the replacement range and
  // the cursor position appear only in the recorded call.
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputImeCommitText);
  args->SetString(1, text);
  SendInput(args);
}

void BrowserHostImpl::ImeFinishComposingText(bool keep_selection) {
  RecordCall(std::string("ImeFinishComposingText(") + (keep_selection ? "1" : "0") + ")");
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputImeFinishComposing);
  args->SetBool(1, keep_selection);
  SendInput(args);
}

void BrowserHostImpl::ImeCancelComposition() {
  RecordCall("ImeCancelComposition");
  SendInput(Input(cef_ipc::kInputImeCancelComposition));
}

void BrowserHostImpl::DragTargetDragEnter(CefRefPtr<CefDragData> drag_data,
                                          const CefMouseEvent& event,
                                          DragOperationsMask allowed_ops) {
  std::ostringstream call;
  call << "DragTargetDragEnter(" << event.x << "," << event.y << ","
       << static_cast<unsigned>(allowed_ops) << ")";
  RecordCall(call.str());
  // What the page will see, read now: the data may change after this call.
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputDragEnter);
  // Record layout: position at 1 and 2, modifiers at 3, allowed operations at 4, file names at 5,
  // then fragment text, fragment HTML and link URL at 6 to 8.
  args->SetInt(1, event.x);
  args->SetInt(2, event.y);
  args->SetInt(3, static_cast<int>(event.modifiers));
  args->SetInt(4, static_cast<int>(allowed_ops));
  CefRefPtr<CefListValue> names = CefListValue::Create();
  std::vector<CefString> files;
  // With no drag data, or when GetFileNames answers false, the page gets an empty name list.
  if (drag_data && drag_data->GetFileNames(files)) {
    for (size_t i = 0; i < files.size(); ++i)
      names->SetString(i, BaseName(files[i].ToString()));
  }
  args->SetList(5, names);
  // A null drag_data still fills indexes 6 to 8, with empty strings, so the record's layout does
  // not change.
  args->SetString(6, drag_data ? drag_data->GetFragmentText() : CefString());
  args->SetString(7, drag_data ? drag_data->GetFragmentHtml() : CefString());
  args->SetString(8, drag_data ? drag_data->GetLinkURL() : CefString());
  // The task holds its own reference, so the host stays alive until the task runs, even if the
  // caller lets go of it first.
  CefRefPtr<BrowserHostImpl> self(this);
  // One task for the handler and the page, so that what follows the enter
  // (over, drop) reaches the page after it.
  PostToThread(TID_UI, [self, drag_data, allowed_ops, args]() {
    if (self->destroyed()) return;
    CefRefPtr<CefClient> c = self->GetClient();
    CefRefPtr<CefDragHandler> h = c ? c->GetDragHandler() : nullptr;
    // The drag handler answering true refuses the drag. Without a client or a handler the flag is
    // false, and the page gets the enter.
    self->drag_target_refused_ = h && h->OnDragEnter(self.get(), drag_data, allowed_ops);
    // A refused enter never reaches the page, and the over, leave and drop tasks read the flag on
    // the same UI thread, so they are dropped too.
    if (!self->drag_target_refused_) self->SendInputNow(args);
  });
}

void BrowserHostImpl::DragTargetDragOver(const CefMouseEvent& event,
                                         DragOperationsMask allowed_ops) {
  std::ostringstream call;
  call << "DragTargetDragOver(" << event.x << "," << event.y << ","
       << static_cast<unsigned>(allowed_ops) << ")";
  RecordCall(call.str());
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputDragOver);
  args->SetInt(1, event.x);
  args->SetInt(2, event.y);
  args->SetInt(3, static_cast<int>(event.modifiers));
  args->SetInt(4, static_cast<int>(allowed_ops));
  CefRefPtr<BrowserHostImpl> self(this);
  // Posted, not sent at once, so that it runs after the enter's task, which sets the refusal flag
  // it reads.
  PostToThread(TID_UI, [self, args]() {
    if (!self->drag_target_refused_) self->SendInputNow(args);
  });
}

void BrowserHostImpl::DragTargetDragLeave() {
  RecordCall("DragTargetDragLeave");
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self]() {
    if (!self->drag_target_refused_) self->SendInputNow(Input(cef_ipc::kInputDragLeave));
    // Leave and drop end the drag, so they clear the refusal, and the next enter's handler decides
    // afresh.
    self->drag_target_refused_ = false;
  });
}

void BrowserHostImpl::DragTargetDrop(const CefMouseEvent& event) {
  std::ostringstream call;
  call << "DragTargetDrop(" << event.x << "," << event.y << ")";
  RecordCall(call.str());
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputDrop);
  args->SetInt(1, event.x);
  args->SetInt(2, event.y);
  args->SetInt(3, static_cast<int>(event.modifiers));
  CefRefPtr<BrowserHostImpl> self(this);
  PostToThread(TID_UI, [self, args]() {
    if (!self->drag_target_refused_) self->SendInputNow(args);
    // Cleared even when the drop was refused; otherwise the next drag's over events would be
    // dropped until its own enter ran.
    self->drag_target_refused_ = false;
  });
}

void BrowserHostImpl::DragSourceEndedAt(int x, int y, DragOperationsMask op) {
  std::ostringstream call;
  call << "DragSourceEndedAt(" << x << "," << y << "," << static_cast<unsigned>(op) << ")";
  RecordCall(call.str());
  // The record carries the end position at 1 and 2 and the operation at 3.
  CefRefPtr<CefListValue> args = Input(cef_ipc::kInputDragSourceEnded);
  args->SetInt(1, x);
  args->SetInt(2, y);
  args->SetInt(3, static_cast<int>(op));
  SendInput(args);
}

void BrowserHostImpl::DragSourceSystemDragEnded() {
  RecordCall("DragSourceSystemDragEnded");
  SendInput(Input(cef_ipc::kInputDragSourceSystemEnded));
}

void BrowserHostImpl::RendererStartDrag(CefRefPtr<CefListValue> drag) {
  // Layout of |drag|: x and y at 0 and 1, allowed operations at 2, link URL and title at 3 and 4,
  // fragment text and HTML at 5 and 6, file name at 7, file bytes at 8. A list shorter than nine
  // entries is ignored.
  if (destroyed() || !drag || drag->GetSize() < 9) return;
  CefRefPtr<CefDragData> data = CefDragData::Create();
  // The link title is set only together with a non-empty link URL.
  if (!drag->GetString(3).empty()) {
    data->SetLinkURL(drag->GetString(3));
    data->SetLinkTitle(drag->GetString(4));
  }
  data->SetFragmentText(drag->GetString(5));
  data->SetFragmentHtml(drag->GetString(6));
  // File contents are attached only under a non-empty file name; a missing binary at 8 gives empty
  // contents.
  if (!drag->GetString(7).empty()) {
    std::string contents;
    if (CefRefPtr<CefBinaryValue> bytes = drag->GetBinary(8)) {
      contents.resize(bytes->GetSize());
      // GetData is skipped for an empty binary, so it is never asked for zero bytes.
      if (!contents.empty()) bytes->GetData(&contents[0], contents.size(), 0);
    }
    SetDragFileContents(data, drag->GetString(7), std::move(contents));
  }
  CefRefPtr<CefRenderHandler> handler = render_handler();
  // The position at 0 and 1 is passed to StartDragging as its last two arguments, and the mask at
  // 2 as the allowed operations.
  const bool started =
      handler && handler->StartDragging(this, data,
                                        static_cast<DragOperationsMask>(drag->GetInt(2)),
                                        drag->GetInt(0), drag->GetInt(1));
  if (!started) {
    // Nobody runs the drag: it is over before it began.
    RecordCall("DragCanceled");
    // Sent at once so the page ends its drag straight away, as it would after a system drag ended.
    SendInputNow(Input(cef_ipc::kInputDragSourceSystemEnded));
  }
}

void BrowserHostImpl::RendererDragCursor(uint32_t operation) {
  if (destroyed()) return;
  // The operation value is passed through unchanged; with no render handler the cursor update is
  // dropped.
  if (CefRefPtr<CefRenderHandler> handler = render_handler())
    handler->UpdateDragCursor(this, static_cast<CefRenderHandler::DragOperation>(operation));
}

}  // namespace cef_runtime
