// The open panel: a save panel that chooses existing items. Main thread
// only; see NSSavePanel.h for how panels run and complete.
#pragma once

#include <vector>

#include "macos/NSSavePanel.h"

class NSOpenPanel : public NSSavePanel {
 public:
  static NSOpenPanel* alloc();
  // As NSSavePanel::init, with the prompt "Open" and canCreateDirectories NO.
  NSOpenPanel* init();
  static NSPtr<NSOpenPanel> openPanel();

  // YES by default.
  BOOL canChooseFiles() const;
  void setCanChooseFiles(BOOL flag);
  // NO by default.
  BOOL canChooseDirectories() const;
  void setCanChooseDirectories(BOOL flag);
  // NO by default: the user chooses one item.
  BOOL allowsMultipleSelection() const;
  void setAllowsMultipleSelection(BOOL flag);
  // YES by default. Recorded only.
  BOOL resolvesAliases() const;
  void setResolvesAliases(BOOL flag);
  // NO by default. Recorded only.
  BOOL canDownloadUbiquitousContents() const;
  void setCanDownloadUbiquitousContents(BOOL flag);
  BOOL canResolveUbiquitousConflicts() const;
  void setCanResolveUbiquitousConflicts(BOOL flag);

  // The chosen items in the order chosen; empty until the panel completes
  // with OK. Owned by the panel: valid until it runs again or ends.
  std::vector<NSURL*> URLs() const;

 protected:
  NSOpenPanel();
  ~NSOpenPanel() override;

  std::vector<std::string> currentChoice() const override;
  size_t maxChoices() const override;

 private:
  BOOL canChooseFiles_ = YES;
  BOOL canChooseDirectories_ = NO;
  BOOL allowsMultipleSelection_ = NO;
  BOOL resolvesAliases_ = YES;
  BOOL canDownloadUbiquitousContents_ = NO;
  BOOL canResolveUbiquitousConflicts_ = NO;
};
