/*
 * Runs save and open panels and records each run for tests. begin shows a panel as a window or as
 * a sheet for a parent window, puts it on the open list with a reference of its own, and returns.
 * complete ends the run from ok, cancel, the parent ending the sheet, or CompletePanel; it stores
 * the chosen URLs, updates history, takes the panel off screen and calls the handler. runModal
 * does not wait: it takes the next queued answer, or Cancel when the queue is empty. Sheets for
 * the same window come down one at a time in begin order.
 */
#include "macos/NSSavePanel.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "Internal.h"
#include "macos/NSOpenPanel.h"
#include "macos/NSString.h"
#include "macos/NSURL.h"
#include "macos/Testing.h"

namespace {

// When the history grows past this limit, the oldest records are dropped first.
constexpr size_t kHistoryLimit = 1000;

struct HistoryEntry {
  // Unique per run, so RecordEnd finds this run's record even when the same panel runs again.
  unsigned long runId;
  macos_test::PanelRecord record;
};

// Main thread only, like the panels themselves.
struct PanelState {
  std::vector<NSSavePanel*> open;  // retained, in the order begun
  std::deque<HistoryEntry> history;
  unsigned long nextRunId = 1;
};

PanelState& State() {
  // Allocated once and never destroyed, so no destructor runs at process exit.
  static PanelState* const state = new PanelState();
  return *state;
}

struct QueuedAnswer {
  NSModalResponse response;
  std::vector<std::string> paths;
};

std::mutex g_queueMutex;
std::deque<QueuedAnswer> g_queue;  // guarded by g_queueMutex

// The new string is built before the old one is released, and an empty string stands in if
// creation fails. Assign therefore never leaves a slot null, and init relies on that to mark a
// panel initialized.
void Assign(NSString*& slot, const std::string& text) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(text.c_str());
  if (!s) s = NSString::string();
  NSString* old = slot;
  slot = s.detach();
  if (old) old->release();
}

void Assign(NSString*& slot, const NSString* text) {
  Assign(slot, text ? std::string(text->UTF8String()) : std::string());
}

std::string Text(const NSString* s) { return s ? std::string(s->UTF8String()) : std::string(); }

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // For example, folder /tmp and name a.txt give /tmp/a.txt, and folder / gives /a.txt without a
  // doubled slash.
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// The layer's own access to the panels' private state.
struct NSSavePanelAccess {
  static macos_test::PanelRecord Snapshot(const NSSavePanel* p) {
    macos_test::PanelRecord r;
    r.panel = const_cast<NSSavePanel*>(p);
    switch (p->run_) {
      case NSSavePanel::Run::kSheet:
        r.run = macos_test::PanelRun::Sheet;
        r.window = macos_internal::WindowWithNumber(p->sheetWindowNumber_);
        break;
      case NSSavePanel::Run::kWindow:
        r.run = macos_test::PanelRun::Window;
        break;
      case NSSavePanel::Run::kModal:
        r.run = macos_test::PanelRun::Modal;
        break;
    }
    // Only a sheet whose parent is its recorded window counts as attached. Window and modal runs
    // have no window, so they are never attached.
    r.attached = r.window && p->sheetParent() == r.window;
    r.title = Text(p->title());
    r.message = Text(p->message_);
    r.prompt = Text(p->prompt_);
    r.nameFieldLabel = Text(p->nameFieldLabel_);
    r.nameFieldStringValue = Text(p->nameField_);
    r.directory = p->directoryURL_ ? p->directoryURL_->path() : std::string();
    r.allowedFileTypes = p->allowedFileTypes_;
    r.allowsOtherFileTypes = p->allowsOtherFileTypes_;
    r.canCreateDirectories = p->canCreateDirectories_;
    r.showsHiddenFiles = p->showsHiddenFiles_;
    r.extensionHidden = p->extensionHidden_;
    r.canSelectHiddenExtension = p->canSelectHiddenExtension_;
    // The open-panel fields are filled only for open panels and keep their defaults otherwise.
    if (const auto* open = dynamic_cast<const NSOpenPanel*>(p)) {
      r.isOpenPanel = YES;
      r.canChooseFiles = open->canChooseFiles();
      r.canChooseDirectories = open->canChooseDirectories();
      r.allowsMultipleSelection = open->allowsMultipleSelection();
      r.resolvesAliases = open->resolvesAliases();
    }
    return r;
  }

  static void RecordStart(const NSSavePanel* p) {
    PanelState& s = State();
    s.history.push_back(HistoryEntry{p->runId_, Snapshot(p)});
    // A record in history stands for a run that may outlive its window.
    s.history.back().record.attached = NO;
    while (s.history.size() > kHistoryLimit) s.history.pop_front();
  }

  static void RecordEnd(const NSSavePanel* p, NSModalResponse response) {
    for (HistoryEntry& e : State().history) {
      // Run ids are unique, so at most one record matches, and none does once the record has been
      // trimmed.
      if (e.runId != p->runId_) continue;
      e.record.completed = YES;
      e.record.response = response;
      e.record.paths.clear();
      for (const NSURL* url : p->chosen_) e.record.paths.push_back(url->path());
    }
  }

  static BOOL Complete(NSSavePanel* p, NSModalResponse response,
                       const std::vector<std::string>& paths) {
    return p ? p->complete(response, paths) : NO;
  }

  static void AttachWaiting() {
    // A copy holding references, so each panel stays alive and the open list may change while
    // sheets attach.
    std::vector<NSPtr<NSSavePanel>> panels(State().open.begin(), State().open.end());
    for (const NSPtr<NSSavePanel>& p : panels) {
      // Skips finished panels, window runs and sheets that were already attached once.
      if (!p->open_ || p->run_ != NSSavePanel::Run::kSheet || p->wasAttached_) continue;
      NSWindow* window = macos_internal::WindowWithNumber(p->sheetWindowNumber_);
      // A window that is gone or already shows a sheet leaves the panel waiting. Panels are tried
      // in begin order, so the earliest waiting panel gets the window first.
      if (window && !window->attachedSheet()) p->attachSheet(window);
    }
  }

  static NSModalResponse RunModal(NSSavePanel* p) {
    // A panel already begun answers Cancel at once and leaves the queue untouched.
    if (p->open_) return NSModalResponseCancel;
    QueuedAnswer answer{NSModalResponseCancel, {}};
    {
      std::lock_guard<std::mutex> lock(g_queueMutex);
      if (!g_queue.empty()) {
        answer = std::move(g_queue.front());
        g_queue.pop_front();
      }
    }
    NSPtr<NSSavePanel> keep(p);
    p->runId_ = State().nextRunId++;
    // Modal runs are neither put on the open list nor marked open, so each one finishes before
    // this returns.
    p->run_ = NSSavePanel::Run::kModal;
    p->sheetWindowNumber_ = 0;
    RecordStart(p);
    std::vector<std::string> paths;
    if (answer.response == NSModalResponseOK) {
      for (const std::string& path : answer.paths) {
        // Empty paths are skipped and the rest are cut to maxChoices: a save panel given /a and /b
        // keeps only /a. complete, by contrast, refuses such a list.
        if (!path.empty() && paths.size() < p->maxChoices()) paths.push_back(path);
      }
    }
    p->setChosen(paths);
    RecordEnd(p, answer.response);
    return answer.response;
  }
};

void macos_internal::AttachWaitingPanels() { NSSavePanelAccess::AttachWaiting(); }

void macos_internal::ResetPanelRecord() {
  // Open panels stay open; only the history and the queued answers are dropped.
  State().history.clear();
  std::lock_guard<std::mutex> lock(g_queueMutex);
  g_queue.clear();
}

// --- Creation ------------------------------------------------------------------------

NSSavePanel* NSSavePanel::alloc() { return new NSSavePanel(); }
NSSavePanel::NSSavePanel() = default;
NSSavePanel::~NSSavePanel() = default;

NSSavePanel* NSSavePanel::init() {
  // A non-null message marks a panel that is already initialized, so init runs once.
  if (message_) return this;
  initWithContentRect(
      NSMakeRect(0, 0, 520, 360),
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskResizable,
      NSBackingStoreBuffered, NO);
  // Its owners hold it; close() only takes it off screen.
  setReleasedWhenClosed(NO);
  Assign(message_, std::string());
  Assign(prompt_, std::string("Save"));
  Assign(nameFieldLabel_, std::string("Save As:"));
  Assign(nameField_, std::string());
  return this;
}

NSPtr<NSSavePanel> NSSavePanel::savePanel() { return NSPtr<NSSavePanel>::adopt(alloc()->init()); }

void NSSavePanel::setDefaults(const std::string& prompt, BOOL canCreateDirectories) {
  Assign(prompt_, prompt);
  canCreateDirectories_ = canCreateDirectories;
}

void NSSavePanel::dealloc() {
  // Releases every string, the folder and the chosen URLs the panel owns, and drops the handler
  // before the base class tears down the window.
  for (NSString** s : {&message_, &prompt_, &nameFieldLabel_, &nameField_}) {
    if (*s) (*s)->release();
    *s = nullptr;
  }
  if (directoryURL_) directoryURL_->release();
  directoryURL_ = nullptr;
  for (NSURL* url : chosen_) url->release();
  chosen_.clear();
  handler_ = nullptr;
  NSPanel::dealloc();
}

// --- Settings ------------------------------------------------------------------------

NSString* NSSavePanel::message() const { return message_; }
void NSSavePanel::setMessage(const NSString* message) { Assign(message_, message); }
void NSSavePanel::setMessage(const std::string& message) { Assign(message_, message); }
NSString* NSSavePanel::prompt() const { return prompt_; }
void NSSavePanel::setPrompt(const NSString* prompt) { Assign(prompt_, prompt); }
void NSSavePanel::setPrompt(const std::string& prompt) { Assign(prompt_, prompt); }
NSString* NSSavePanel::nameFieldLabel() const { return nameFieldLabel_; }
void NSSavePanel::setNameFieldLabel(const NSString* label) { Assign(nameFieldLabel_, label); }
void NSSavePanel::setNameFieldLabel(const std::string& label) { Assign(nameFieldLabel_, label); }
NSString* NSSavePanel::nameFieldStringValue() const { return nameField_; }
void NSSavePanel::setNameFieldStringValue(const NSString* value) { Assign(nameField_, value); }
void NSSavePanel::setNameFieldStringValue(const std::string& value) { Assign(nameField_, value); }

NSURL* NSSavePanel::directoryURL() const { return directoryURL_; }
void NSSavePanel::setDirectoryURL(NSURL* url) {
  // Retained before the old one is released, so setting the same URL again does not free it.
  if (url) url->retain();
  if (directoryURL_) directoryURL_->release();
  directoryURL_ = url;
}

std::vector<std::string> NSSavePanel::allowedFileTypes() const { return allowedFileTypes_; }
void NSSavePanel::setAllowedFileTypes(const std::vector<std::string>& types) {
  allowedFileTypes_ = types;
}
void NSSavePanel::setAllowedFileTypes(const std::vector<NSPtr<NSString>>& types) {
  allowedFileTypes_.clear();
  for (const NSPtr<NSString>& t : types) allowedFileTypes_.push_back(Text(t.get()));
}
void NSSavePanel::setAllowedFileTypes(const std::vector<NSString*>& types) {
  allowedFileTypes_.clear();
  for (const NSString* t : types) allowedFileTypes_.push_back(Text(t));
}
BOOL NSSavePanel::allowsOtherFileTypes() const { return allowsOtherFileTypes_; }
void NSSavePanel::setAllowsOtherFileTypes(BOOL flag) { allowsOtherFileTypes_ = flag; }
BOOL NSSavePanel::canCreateDirectories() const { return canCreateDirectories_; }
void NSSavePanel::setCanCreateDirectories(BOOL flag) { canCreateDirectories_ = flag; }
BOOL NSSavePanel::showsHiddenFiles() const { return showsHiddenFiles_; }
void NSSavePanel::setShowsHiddenFiles(BOOL flag) { showsHiddenFiles_ = flag; }
BOOL NSSavePanel::isExtensionHidden() const { return extensionHidden_; }
void NSSavePanel::setExtensionHidden(BOOL flag) { extensionHidden_ = flag; }
BOOL NSSavePanel::canSelectHiddenExtension() const { return canSelectHiddenExtension_; }
void NSSavePanel::setCanSelectHiddenExtension(BOOL flag) { canSelectHiddenExtension_ = flag; }

// The first choice, or null before any OK; the panel owns the pointer.
NSURL* NSSavePanel::URL() const { return chosen_.empty() ? nullptr : chosen_.front(); }

BOOL NSSavePanel::isPanelOpen() const { return open_; }

std::vector<std::string> NSSavePanel::currentChoice() const {
  std::string name = Text(nameField_);
  if (name.empty()) return {};
  // For example, folder /Users/me and name a.txt give /Users/me/a.txt; without a folder, the name
  // alone is used.
  return {directoryURL_ ? Join(directoryURL_->path(), name) : name};
}

size_t NSSavePanel::maxChoices() const { return 1; }

// --- Running ---------------------------------------------------------------------------

NSModalResponse NSSavePanel::runModal() { return NSSavePanelAccess::RunModal(this); }

void NSSavePanel::beginSheetModalForWindow(NSWindow* window,
                                           std::function<void(NSModalResponse)> handler) {
  // A panel asked to be a sheet on itself runs as an ordinary window.
  begin(window == this ? nullptr : window, std::move(handler));
}

void NSSavePanel::beginWithCompletionHandler(std::function<void(NSModalResponse)> handler) {
  begin(nullptr, std::move(handler));
}

void NSSavePanel::begin(NSWindow* window, std::function<void(NSModalResponse)> handler) {
  // Beginning a panel that is already open does nothing, and the new handler is dropped.
  if (open_) return;
  NSPtr<NSSavePanel> keep(this);
  PanelState& s = State();
  open_ = YES;
  handler_ = std::move(handler);
  runId_ = s.nextRunId++;
  run_ = window ? Run::kSheet : Run::kWindow;
  // The window is stored by number and looked up again when the sheet attaches or is recorded.
  sheetWindowNumber_ = window ? window->windowNumber() : 0;
  wasAttached_ = NO;
  // Clears the previous run's choice, so URL is null while the panel is open.
  setChosen({});
  retain();  // the open list's reference, until the panel completes
  s.open.push_back(this);
  NSSavePanelAccess::RecordStart(this);
  if (window) {
    // Behind any panel already waiting for the same window.
    NSSavePanelAccess::AttachWaiting();
  } else {
    makeKeyAndOrderFront(nullptr);
  }
}

void NSSavePanel::attachSheet(NSWindow* window) {
  // Set before the sheet goes up, so AttachWaiting never attaches this run twice.
  wasAttached_ = YES;
  // Someone ending the sheet directly completes the panel. The function
  // lives in this panel, so `this` is alive whenever it runs.
  window->beginSheet(this, [this](NSModalResponse code) {
    if (open_) complete(code, {});
  });
}

void NSSavePanel::setChosen(const std::vector<std::string>& paths) {
  std::vector<NSURL*> old;
  old.swap(chosen_);
  for (const std::string& path : paths) {
    if (NSPtr<NSURL> url = NSURL::fileURLWithPath(path)) chosen_.push_back(url.detach());
  }
  for (NSURL* url : old) url->release();
  if (chosen_.empty()) return;
  // The panel opens where the user last chose, with what was typed.
  std::string first = chosen_.front()->path();
  std::string folder = first.substr(0, std::max<size_t>(first.rfind('/'), 1));
  setDirectoryURL(NSURL::fileURLWithPath(folder, YES).get());
  // Only save panels copy the file name into the name field.
  if (!dynamic_cast<NSOpenPanel*>(this)) Assign(nameField_, chosen_.front()->lastPathComponent());
}

BOOL NSSavePanel::complete(NSModalResponse response, const std::vector<std::string>& paths) {
  if (!open_) return NO;
  if (response == NSModalResponseOK) {
    // An OK with too many paths or an empty path is refused: the panel stays open and NO is
    // returned. A Cancel ignores the paths.
    if (paths.size() > maxChoices()) return NO;
    for (const std::string& p : paths) {
      if (p.empty()) return NO;
    }
  }
  NSPtr<NSSavePanel> keep(this);
  // Cleared before the sheet ends, so the sheet's own callback sees a finished panel and does not
  // call complete again.
  open_ = NO;
  setChosen(response == NSModalResponseOK ? paths : std::vector<std::string>());
  // Moved out first, so the handler may begin the panel again and set a new handler without it
  // being cleared here.
  std::function<void(NSModalResponse)> handler = std::move(handler_);
  handler_ = nullptr;
  std::vector<NSSavePanel*>& open = State().open;
  auto it = std::find(open.begin(), open.end(), this);
  if (it != open.end()) {
    open.erase(it);
    release();  // the open list's reference; `keep` holds another
  }
  // History is updated before the handler runs, so the handler sees the finished record.
  NSSavePanelAccess::RecordEnd(this, response);
  if (NSWindow* parent = sheetParent()) parent->endSheet(this, response);
  orderOut(nullptr);
  // A sheet that ended lets the next panel waiting for its window come down.
  NSSavePanelAccess::AttachWaiting();
  // The handler runs last, after the panel is off screen and the next waiting sheet has been
  // attached.
  if (handler) handler(response);
  return YES;
}

void NSSavePanel::ok(NSObject*) {
  // Takes what the panel currently shows, such as the typed name joined to its folder.
  if (open_) complete(NSModalResponseOK, currentChoice());
}

void NSSavePanel::cancel(NSObject*) {
  if (open_) complete(NSModalResponseCancel, {});
}

// --- Driving ---------------------------------------------------------------------------

std::vector<macos_test::PanelRecord> macos_test::OpenPanels() {
  std::vector<PanelRecord> out;
  for (const NSSavePanel* p : State().open) out.push_back(NSSavePanelAccess::Snapshot(p));
  return out;
}

std::vector<macos_test::PanelRecord> macos_test::PanelHistory() {
  std::vector<PanelRecord> out;
  for (const HistoryEntry& e : State().history) out.push_back(e.record);
  return out;
}

BOOL macos_test::CompletePanel(NSSavePanel* panel, NSModalResponse response,
                               const std::vector<std::string>& paths) {
  return NSSavePanelAccess::Complete(panel, response, paths);
}

BOOL macos_test::CompletePanel(int index, NSModalResponse response,
                               const std::vector<std::string>& paths) {
  const std::vector<NSSavePanel*>& open = State().open;
  // index counts into the open list in begin order; an index out of range gives NO.
  if (index < 0 || static_cast<size_t>(index) >= open.size()) return NO;
  return NSSavePanelAccess::Complete(open[static_cast<size_t>(index)], response, paths);
}

void macos_test::QueueModalResponse(NSModalResponse response,
                                    const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  g_queue.push_back(QueuedAnswer{response, paths});
}

size_t macos_test::QueuedModalResponseCount() {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  return g_queue.size();
}
