/*
 * Decodes an encoded image held in NSData into an RGBA bitmap plus a size in points, and encodes
 * that bitmap back out as PNG or TIFF. initWithData must succeed before the other methods see
 * pixels; until then every query answers zero, nil or an empty size, and the encoders return nil.
 * The point size set at decode time is what TIFFRepresentation later turns back into a resolution.
 */
#include "macos/NSBitmapImageRep.h"

#include "ImageCodecs.h"
#include "macos/NSData.h"

const NSBitmapImageRepPropertyKey NSImageCompressionFactor = "NSImageCompressionFactor";

NSBitmapImageRep* NSBitmapImageRep::alloc() { return new NSBitmapImageRep(); }
NSBitmapImageRep::NSBitmapImageRep() = default;
NSBitmapImageRep::~NSBitmapImageRep() = default;

NSBitmapImageRep* NSBitmapImageRep::initWithData(const NSData* data) {
  auto bitmap = std::make_unique<macos_internal::Bitmap>();
  macos_internal::ImageInfo info;
  const auto* bytes = data ? static_cast<const uint8_t*>(data->bytes()) : nullptr;
  const size_t length = data ? data->length() : 0;
  // On any failure the receiver frees itself and returns nil, so alloc()->initWithData() leaves
  // nothing to clean up, and imageRepWithData adopts that nil as is.
  if (!data || !macos_internal::ReadImageInfo(bytes, length, &info) ||
      !macos_internal::DecodeImage(bytes, length, bitmap.get())) {
    release();
    return nullptr;
  }
  size_ = NSMakeSize(macos_internal::PointsFor(bitmap->width, info.dpiX),
                     macos_internal::PointsFor(bitmap->height, info.dpiY));
  bitmap_ = std::move(bitmap);
  return this;
}

NSPtr<NSBitmapImageRep> NSBitmapImageRep::imageRepWithData(const NSData* data) {
  return NSPtr<NSBitmapImageRep>::adopt(alloc()->initWithData(data));
}

NSInteger NSBitmapImageRep::pixelsWide() const {
  return bitmap_ ? static_cast<NSInteger>(bitmap_->width) : 0;
}

NSInteger NSBitmapImageRep::pixelsHigh() const {
  return bitmap_ ? static_cast<NSInteger>(bitmap_->height) : 0;
}

NSSize NSBitmapImageRep::size() const { return size_; }

// Four bytes a pixel with no row padding: a 100-pixel-wide bitmap gives 400.
NSInteger NSBitmapImageRep::bytesPerRow() const { return pixelsWide() * 4; }

const unsigned char* NSBitmapImageRep::bitmapData() const {
  return bitmap_ ? bitmap_->rgba.data() : nullptr;
}

NSPtr<NSData> NSBitmapImageRep::representationUsingType(
    NSBitmapImageFileType type, const NSBitmapImageRepProperties&) const {
  if (!bitmap_) return nullptr;
  std::vector<uint8_t> file;
  if (type == NSBitmapImageFileTypePNG) {
    if (!macos_internal::EncodePng(*bitmap_, &file)) return nullptr;
  } else if (type == NSBitmapImageFileTypeTIFF) {
    return TIFFRepresentation();
  } else {
    return nullptr;
  }
  return NSData::dataWithBytes(file.data(), file.size());
}

NSPtr<NSData> NSBitmapImageRep::TIFFRepresentation() const {
  if (!bitmap_ || !(size_.width > 0) || !(size_.height > 0)) return nullptr;
  // Resolution is recovered as 72 times pixels per point: 200 pixels shown over 100 points gives
  // 144 dpi.
  const std::vector<uint8_t> file = macos_internal::EncodeTiff(
      *bitmap_, 72.0 * bitmap_->width / size_.width, 72.0 * bitmap_->height / size_.height);
  return NSData::dataWithBytes(file.data(), file.size());
}
