// Panels: auxiliary windows (inspectors, file panels). Main thread only.
#pragma once

#include "macos/NSWindow.h"

class NSPanel : public NSWindow {
 public:
  static NSPanel* alloc();

  // A floating panel sits at NSFloatingWindowLevel, others at the normal
  // level; setting it changes the level. NO by default.
  BOOL isFloatingPanel() const;
  void setFloatingPanel(BOOL flag);
  // Recorded only. NO by default.
  BOOL becomesKeyOnlyIfNeeded() const;
  void setBecomesKeyOnlyIfNeeded(BOOL flag);
  // Recorded only. NO by default.
  BOOL worksWhenModal() const;
  void setWorksWhenModal(BOOL flag);

 protected:
  NSPanel();
  ~NSPanel() override;

 private:
  BOOL becomesKeyOnlyIfNeeded_ = NO;
  BOOL worksWhenModal_ = NO;
};
