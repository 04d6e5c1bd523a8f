/*
 * Panel flags: floating maps onto the window level, and the other two are stored values.
 */
#include "macos/NSPanel.h"

NSPanel* NSPanel::alloc() { return new NSPanel(); }
NSPanel::NSPanel() = default;
NSPanel::~NSPanel() = default;

// Any level other than the floating one, not only the normal level, reads as not floating.
BOOL NSPanel::isFloatingPanel() const { return level() == NSFloatingWindowLevel; }
void NSPanel::setFloatingPanel(BOOL flag) {
  setLevel(flag ? NSFloatingWindowLevel : NSNormalWindowLevel);
}
BOOL NSPanel::becomesKeyOnlyIfNeeded() const { return becomesKeyOnlyIfNeeded_; }
void NSPanel::setBecomesKeyOnlyIfNeeded(BOOL flag) { becomesKeyOnlyIfNeeded_ = flag; }
BOOL NSPanel::worksWhenModal() const { return worksWhenModal_; }
void NSPanel::setWorksWhenModal(BOOL flag) { worksWhenModal_ = flag; }
