// Mouse cursors. The standard ones are shared objects, made when the library
// loads, that live for the process; set() records which cursor is current.
// Safe from any thread.
#pragma once

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSImage;

class NSCursor : public NSObject {
 public:
  static NSCursor* arrowCursor();
  static NSCursor* IBeamCursor();
  static NSCursor* IBeamCursorForVerticalLayout();
  static NSCursor* pointingHandCursor();
  static NSCursor* crosshairCursor();
  static NSCursor* closedHandCursor();
  static NSCursor* openHandCursor();
  static NSCursor* resizeLeftCursor();
  static NSCursor* resizeRightCursor();
  static NSCursor* resizeLeftRightCursor();
  static NSCursor* resizeUpCursor();
  static NSCursor* resizeDownCursor();
  static NSCursor* resizeUpDownCursor();
  static NSCursor* disappearingItemCursor();
  static NSCursor* operationNotAllowedCursor();
  static NSCursor* dragLinkCursor();
  static NSCursor* dragCopyCursor();
  static NSCursor* contextualMenuCursor();

  static NSCursor* alloc();
  // The image is retained.
  NSCursor* initWithImage(NSImage* image, NSPoint hotSpot);

  NSImage* image() const;
  NSPoint hotSpot() const;

  // Makes this the current cursor (retained while current).
  void set();
  // The arrow until something is set.
  static NSCursor* currentCursor();
  // set() this cursor, remembering the previous one; pop() goes back.
  void push();
  void pop();
  // Counted: hidden while hide() calls outnumber unhide() calls.
  static void hide();
  static void unhide();
  static void setHiddenUntilMouseMoves(BOOL flag);

 protected:
  NSCursor();
  ~NSCursor() override;
  void dealloc() override;

 private:
  friend struct NSCursorAccess;

  NSImage* image_ = nullptr;  // retained
  NSPoint hotSpot_{};
  const char* name_ = "";     // the standard cursor's name; "" for custom ones
};
