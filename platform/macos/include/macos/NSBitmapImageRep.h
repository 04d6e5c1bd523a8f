// A bitmap decoded from image data, and its encodings. Pixels are 8-bit
// RGBA, not premultiplied, top row first. Data in PNG, JPEG, BMP
// (uncompressed) and TIFF (uncompressed, as NSImage's TIFFRepresentation
// writes it) decodes; PNG and TIFF encode. One thread at a time per object.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSData;

namespace macos_internal {
struct Bitmap;
}

typedef NSUInteger NSBitmapImageFileType;
enum : NSBitmapImageFileType {
  NSBitmapImageFileTypeTIFF = 0,
  NSBitmapImageFileTypeBMP = 1,
  NSBitmapImageFileTypeGIF = 2,
  NSBitmapImageFileTypeJPEG = 3,
  NSBitmapImageFileTypePNG = 4,
  NSBitmapImageFileTypeJPEG2000 = 5,
  // The older names.
  NSTIFFFileType = 0,
  NSPNGFileType = 4,
};

typedef std::string NSBitmapImageRepPropertyKey;
// Values are retained by the map's NSPtrs.
typedef std::map<NSBitmapImageRepPropertyKey, NSPtr<NSObject>> NSBitmapImageRepProperties;
// NSNumber from 0.0 to 1.0; lossless encodings ignore it.
extern const NSBitmapImageRepPropertyKey NSImageCompressionFactor;

class NSBitmapImageRep : public NSObject {
 public:
  static NSBitmapImageRep* alloc();
  // nil (and the object released) when the data does not decode.
  NSBitmapImageRep* initWithData(const NSData* data);
  static NSPtr<NSBitmapImageRep> imageRepWithData(const NSData* data);

  NSInteger pixelsWide() const;
  NSInteger pixelsHigh() const;
  // In points: the pixels at the data's resolution (72 per inch unless the
  // data says otherwise).
  NSSize size() const;
  NSInteger bitsPerSample() const { return 8; }
  NSInteger samplesPerPixel() const { return 4; }
  BOOL hasAlpha() const { return YES; }
  NSInteger bytesPerRow() const;
  // pixelsWide * pixelsHigh * 4 bytes; valid while the object lives.
  const unsigned char* bitmapData() const;

  // The bitmap as a file of |type|: PNG or TIFF; nil for other types.
  NSPtr<NSData> representationUsingType(NSBitmapImageFileType type,
                                        const NSBitmapImageRepProperties& properties) const;
  NSPtr<NSData> TIFFRepresentation() const;

 protected:
  NSBitmapImageRep();
  ~NSBitmapImageRep() override;

 private:
  std::unique_ptr<macos_internal::Bitmap> bitmap_;
  NSSize size_{};
};
