// The view of a status item on systems whose items have no button of their
// own: it draws the image centred and passes presses to its delegate.
#ifndef PONTIS_SRC_BROWSER_MAC_STATUSITEMBUTTON_H_
#define PONTIS_SRC_BROWSER_MAC_STATUSITEMBUTTON_H_

#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class StatusItemButtonDelegate {
 public:
  virtual ~StatusItemButtonDelegate() = default;
  virtual void statusItemButtonLeftClick(NSObject* sender) = 0;
  virtual void statusItemButtonRightClick(NSObject* sender) = 0;
};

class PONTIS_EXPORT StatusItemButton : public NSView {
 public:
  static StatusItemButton* alloc();
  // A view of the image's size showing it.
  StatusItemButton* initWithImage(NSImage* image);

  NSImage* image() const { return image_.get(); }
  void setImage(NSImage* image);
  // Not retained.
  StatusItemButtonDelegate* delegate() const { return delegate_; }
  void setDelegate(StatusItemButtonDelegate* delegate) { delegate_ = delegate; }

  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;
  void rightMouseDown(NSEvent* event) override;

 protected:
  StatusItemButton();
  ~StatusItemButton() override;
  void dealloc() override;

 private:
  NSPtr<NSImage> image_;
  StatusItemButtonDelegate* delegate_ = nullptr;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_MAC_STATUSITEMBUTTON_H_
