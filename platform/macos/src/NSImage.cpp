/*
 * Implements an image that holds a size in points, an optional retained CGImage and shared pixel
 * storage. The pixel storage starts as the raw bytes of a loaded file and becomes an RGBA bitmap
 * once drawing begins. initWithContentsOfFile reads the file header to set the size, and
 * imageNamed caches these loads by name for the life of the process. lockFocus and unlockFocus
 * must pair on the same thread. lockFocus creates the canvas, drops the file bytes, retains the
 * image and pushes it on a per-thread stack, whose top FocusedImage reports as the current drawing
 * target.
 */
#include "macos/NSImage.h"

#include <cmath>
#include <map>
#include <vector>

#include "ImageCodecs.h"
#include "Internal.h"
#include "macos/NSBundle.h"
#include "macos/NSData.h"
#include "macos/NSString.h"

namespace {

using macos_internal::Bitmap;
using macos_internal::ImagePixels;

// Focused images of this thread, innermost last; each retained.
struct Focus {
  NSImage* image;
  // Shared with the image's pixels_; FocusedImage hands out its raw pointer.
  std::shared_ptr<ImagePixels> pixels;
};
thread_local std::vector<Focus> t_focus;

// The cache of named images; never freed, as Cocoa keeps named images.
std::map<std::string, NSImage*>& Named() {
  // Allocated with new and never deleted, so the map is not destroyed during static teardown at
  // exit.
  static auto* named = new std::map<std::string, NSImage*>();
  return *named;
}

}  // namespace

NSImage* NSImage::alloc() { return new NSImage(); }
NSImage::NSImage() = default;
NSImage::~NSImage() = default;

NSImage* NSImage::init() { return this; }

NSImage* NSImage::initWithSize(NSSize size) {
  size_ = size;
  return this;
}

NSImage* NSImage::initWithContentsOfFile(const std::string& path) {
  NSPtr<NSData> data = NSData::dataWithContentsOfFile(path);
  if (!data) {
    release();
    return nullptr;
  }
  const auto* bytes = static_cast<const uint8_t*>(data->bytes());
  const size_t length = data->length();
  macos_internal::ImageInfo info;
  // Bytes of an unrecognized format still yield an image, with zero size and no pixels; only a
  // recognized format whose header cannot be read fails and releases the object.
  if (macos_internal::SniffImageFormat(bytes, length) == macos_internal::ImageFormat::kUnknown) {
    size_ = NSZeroSize;
    return this;
  }
  if (!macos_internal::ReadImageInfo(bytes, length, &info)) {
    release();
    return nullptr;
  }
  // PointsFor converts each pixel dimension using the resolution the file gives for that axis.
  size_ = NSMakeSize(macos_internal::PointsFor(info.width, info.dpiX),
                     macos_internal::PointsFor(info.height, info.dpiY));
  pixels_ = std::make_shared<ImagePixels>();
  // The whole file is copied into shared storage, so the image does not depend on data after this
  // method returns.
  pixels_->file = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
  return this;
}

NSPtr<NSImage> NSImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = Named().find(name);
  // A hit returns the cached object itself, so every caller of one name shares one image,
  // including its size and template settings.
  if (it != Named().end()) return NSPtr<NSImage>(it->second);
  // Types are tried in this order and the first file that exists and loads wins, so a name with
  // both png and jpg resources gets the png.
  static const char* const kTypes[] = {"", "png", "tiff", "icns", "jpg", "gif", "pdf"};
  for (const char* type : kTypes) {
    NSPtr<NSString> path = NSBundle::mainBundle()->pathForResource(name, type);
    if (!path) continue;
    NSImage* image = NSImage::alloc()->initWithContentsOfFile(path->UTF8String());
    if (!image) continue;
    image->name_ = name;
    Named()[name] = image;  // the cache's reference
    return NSPtr<NSImage>(image);
  }
  return nullptr;
}

NSSize NSImage::size() const { return size_; }
void NSImage::setSize(NSSize size) { size_ = size; }
BOOL NSImage::isTemplate() const { return template_; }
void NSImage::setTemplate(BOOL flag) { template_ = flag; }
const std::string& NSImage::name() const { return name_; }

NSImage* NSImage::copy() const {
  NSImage* c = NSImage::alloc()->initWithSize(size_);
  c->template_ = template_;
  // The CGImage itself is shared, retained once more for the copy.
  c->cgImage_ = CGImageRetain(cgImage_);
  // The copy draws on its own.
  if (pixels_) c->pixels_ = std::make_shared<ImagePixels>(*pixels_);
  return c;
}

NSImage* NSImage::initWithCGImage(CGImageRef image, NSSize size) {
  // Retain the new image before releasing the old one, so re-initializing with the same CGImage
  // does not free it.
  CGImageRef old = cgImage_;
  cgImage_ = CGImageRetain(image);
  CGImageRelease(old);
  // A zero size means one point per pixel of the CGImage.
  if (size.width == 0 && size.height == 0)
    size = NSMakeSize(CGImageGetWidth(image), CGImageGetHeight(image));
  size_ = size;
  return this;
}

CGImageRef NSImage::CGImage() const { return cgImage_; }

void NSImage::dealloc() {
  CGImageRelease(cgImage_);
  cgImage_ = nullptr;
  pixels_.reset();
  NSObject::dealloc();
}

NSPtr<NSData> NSImage::TIFFRepresentation() const {
  const Bitmap* bitmap = pixels_ ? pixels_->Get() : nullptr;
  if (!bitmap || !(size_.width > 0) || !(size_.height > 0)) return nullptr;
  const std::vector<uint8_t> file = macos_internal::EncodeTiff(
      *bitmap, 72.0 * bitmap->width / size_.width, 72.0 * bitmap->height / size_.height);
  return NSData::dataWithBytes(file.data(), file.size());
}

void NSImage::lockFocus() {
  if (!pixels_) pixels_ = std::make_shared<ImagePixels>();
  // Fractional sizes round up, so a 10.2 x 5 point image gets an 11 x 5 pixel canvas. A bitmap is
  // created only if none exists, so focusing again keeps earlier drawing. The bounds below 2^32
  // keep the integer conversions in range.
  const double width = std::ceil(size_.width), height = std::ceil(size_.height);
  // A canvas too large to hold gets no pixels: drawing into it does nothing
  // and it has no representation.
  if (!pixels_->Get() && width > 0 && height > 0 && width < 4294967296.0 &&
      height < 4294967296.0 &&
      macos_internal::SizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    Bitmap& bitmap = pixels_->bitmap;
    bitmap.width = static_cast<size_t>(width);
    bitmap.height = static_cast<size_t>(height);
    // Zero-filled at four bytes per pixel, so a new canvas starts fully transparent.
    bitmap.rgba.assign(bitmap.width * bitmap.height * 4, 0);
  }
  // From now on the pixels are what the image shows.
  pixels_->file.reset();
  // The focus stack's retain keeps the image alive until the matching unlockFocus.
  retain();
  t_focus.push_back(Focus{this, pixels_});
}

void NSImage::unlockFocus() {
  // Only the innermost focus can be unlocked; a call for any other image, or with nothing focused,
  // is ignored and releases nothing.
  if (t_focus.empty() || t_focus.back().image != this) return;
  t_focus.pop_back();
  release();
}

macos_internal::ImageFocus macos_internal::FocusedImage() {
  // With nothing focused this returns a default ImageFocus; the returned pixels pointer stays
  // valid while the entry remains on the stack.
  if (t_focus.empty()) return ImageFocus();
  return ImageFocus{t_focus.back().image, t_focus.back().pixels.get()};
}
