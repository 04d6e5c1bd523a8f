// Text fields, used here as labels. Text is not drawn; what a field would
// show is its state. Main thread only.
#pragma once

#include <string>

#include "macos/NSView.h"

class NSColor;
class NSFont;
class NSString;

class NSTextField : public NSView {
 public:
  static NSTextField* alloc();
  NSTextField* initWithFrame(NSRect frame) override;

  // Never nil; empty by default. Owned by the field.
  NSString* stringValue() const;
  void setStringValue(const NSString* value);
  void setStringValue(const std::string& value);
  int intValue() const;

  // Retained. The text colour is black, the background white and the font
  // the 13-point system font by default.
  NSColor* textColor() const;
  void setTextColor(NSColor* color);
  NSColor* backgroundColor() const;
  void setBackgroundColor(NSColor* color);
  NSFont* font() const;
  void setFont(NSFont* font);
  // YES by default.
  BOOL drawsBackground() const;
  void setDrawsBackground(BOOL flag);
  BOOL isBordered() const;
  void setBordered(BOOL flag);
  BOOL isEditable() const;
  void setEditable(BOOL flag);

  // The frame's size becomes that of the text in the font, plus 4 points
  // across and 2 down for the field's insets; the origin stays.
  void sizeToFit();

 protected:
  NSTextField();
  ~NSTextField() override;
  void dealloc() override;

 private:
  NSString* value_ = nullptr;        // retained
  NSColor* textColor_ = nullptr;     // retained
  NSColor* backgroundColor_ = nullptr;  // retained
  NSFont* font_ = nullptr;           // retained
  BOOL drawsBackground_ = YES;
  BOOL bordered_ = YES;
  BOOL editable_ = YES;
};
