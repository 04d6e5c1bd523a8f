// The Dock tile's content while a count is shown: the status image over the
// whole tile and the count in its upper right part.
#ifndef PONTIS_SRC_BROWSER_MAC_DOCKICONBADGEVIEW_H_
#define PONTIS_SRC_BROWSER_MAC_DOCKICONBADGEVIEW_H_

#include <string>

#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT DockIconBadgeView : public NSView {
 public:
  static DockIconBadgeView* alloc();

  // The count label, made when the view first draws.
  NSTextField* label() const { return label_.get(); }
  const std::string& labelText() const { return labelText_; }
  void setLabelText(const std::string& text) { labelText_ = text; }

  // Builds the image view and the label on the first draw; later draws
  // only place the label again for the current frame and text.
  void drawRect(NSRect dirtyRect) override;

 protected:
  DockIconBadgeView();
  ~DockIconBadgeView() override;
  void dealloc() override;

 private:
  NSPtr<NSImageView> imageView_;
  NSPtr<NSTextField> label_;
  std::string labelText_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_MAC_DOCKICONBADGEVIEW_H_
