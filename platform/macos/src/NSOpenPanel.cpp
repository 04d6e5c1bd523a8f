/*
 * Specializes the save panel for choosing existing items. It stores the selection flags and turns
 * the default prompt into Open with folder creation off. It also overrides currentChoice and
 * maxChoices, which the shared completion code uses to pick and cap the chosen paths.
 */
#include "macos/NSOpenPanel.h"

#include "macos/NSURL.h"

NSOpenPanel* NSOpenPanel::alloc() { return new NSOpenPanel(); }
NSOpenPanel::NSOpenPanel() = default;
NSOpenPanel::~NSOpenPanel() = default;

NSOpenPanel* NSOpenPanel::init() {
  // A non-null message means the save-panel init already ran, so a second init leaves the panel as
  // it is.
  if (message()) return this;
  NSSavePanel::init();
  setDefaults("Open", NO);
  return this;
}

NSPtr<NSOpenPanel> NSOpenPanel::openPanel() { return NSPtr<NSOpenPanel>::adopt(alloc()->init()); }

BOOL NSOpenPanel::canChooseFiles() const { return canChooseFiles_; }
void NSOpenPanel::setCanChooseFiles(BOOL flag) { canChooseFiles_ = flag; }
BOOL NSOpenPanel::canChooseDirectories() const { return canChooseDirectories_; }
void NSOpenPanel::setCanChooseDirectories(BOOL flag) { canChooseDirectories_ = flag; }
BOOL NSOpenPanel::allowsMultipleSelection() const { return allowsMultipleSelection_; }
void NSOpenPanel::setAllowsMultipleSelection(BOOL flag) { allowsMultipleSelection_ = flag; }
BOOL NSOpenPanel::resolvesAliases() const { return resolvesAliases_; }
void NSOpenPanel::setResolvesAliases(BOOL flag) { resolvesAliases_ = flag; }
BOOL NSOpenPanel::canDownloadUbiquitousContents() const { return canDownloadUbiquitousContents_; }
void NSOpenPanel::setCanDownloadUbiquitousContents(BOOL flag) {
  canDownloadUbiquitousContents_ = flag;
}
BOOL NSOpenPanel::canResolveUbiquitousConflicts() const { return canResolveUbiquitousConflicts_; }
void NSOpenPanel::setCanResolveUbiquitousConflicts(BOOL flag) {
  canResolveUbiquitousConflicts_ = flag;
}

// A copy of the panel's pointers, which are not retained; they are released when the next choice
// replaces them.
std::vector<NSURL*> NSOpenPanel::URLs() const { return chosen_; }

std::vector<std::string> NSOpenPanel::currentChoice() const {
  // With nothing selected, the button of a folder panel chooses the folder
  // shown.
  if (canChooseDirectories_ && directoryURL()) return {directoryURL()->path()};
  return {};
}

size_t NSOpenPanel::maxChoices() const {
  // size_t(-1) is the largest size, so a multiple-selection panel accepts any count; otherwise it
  // accepts one path at most.
  return allowsMultipleSelection_ ? static_cast<size_t>(-1) : 1;
}
