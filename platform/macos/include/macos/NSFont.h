// Fonts, with the metrics text measuring needs. Every font here measures
// as the system's sans-serif face: a character advances a fixed share of
// the point size (digits and most letters 0.556, narrow letters and
// punctuation less, wide letters more, characters beyond Latin-1 a full
// em), and a line is 1.2 times the point size high. Immutable; any thread.
#pragma once

#include <string>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSFont : public NSObject {
 public:
  // Each call makes a new object; a size of 0 or less gives the default
  // size of its kind (label 10, system 13).
  static NSPtr<NSFont> systemFontOfSize(CGFloat size);
  static NSPtr<NSFont> labelFontOfSize(CGFloat size);

  CGFloat pointSize() const;
  const std::string& fontName() const;

  // The advance of one character (a Unicode code point), in points.
  CGFloat advanceOfCharacter(char32_t c) const;
  // The size of a line of UTF-8 text set in this font.
  NSSize sizeOfText(const std::string& text) const;

  BOOL isEqual(const NSObject* other) const override;
  NSUInteger hash() const override;

 protected:
  NSFont();
  ~NSFont() override;

 private:
  friend struct NSFontAccess;

  CGFloat size_ = 13;
  std::string name_;
};
