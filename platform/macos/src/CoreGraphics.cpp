/*
 * Implements bitmap contexts, images and a device RGB colour space as reference-counted heap
 * objects: each starts with one owner, Retain and Release adjust an atomic count, and the last
 * release deletes. Contexts accept only 8-bit components in 4-byte pixels with one of four alpha
 * layouts, drawing into either the caller's buffer or a zeroed one they own.
 * CGBitmapContextCreateImage snapshots the context's bytes into an independent image, and both
 * hold a retain on their colour space. A global tally of live objects lets tests check that every
 * object was released.
 */
#include "macos/CoreGraphics.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "macos/Testing.h"

namespace {

// Raised by each Counted constructor and lowered by its destructor; relaxed order, as nothing else
// is ordered by it.
std::atomic<long> g_liveObjects{0};

// The shared part of the three kinds: a count of owners.
struct Counted {
  Counted() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  virtual ~Counted() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }
  void Retain() { count.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    // Only the release that drops the count from 1 to 0 deletes; acq_rel makes other owners'
    // earlier writes visible before destruction.
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Starts at 1: the creator holds the first reference.
  std::atomic<long> count{1};
};

bool SupportedAlpha(uint32_t alpha) {
  return alpha == kCGImageAlphaPremultipliedLast || alpha == kCGImageAlphaPremultipliedFirst ||
         alpha == kCGImageAlphaNoneSkipLast || alpha == kCGImageAlphaNoneSkipFirst;
}

}  // namespace

struct CGColorSpace : Counted {};

struct CGContext : Counted {
  // Balances the retain taken when the context was created.
  ~CGContext() override { CGColorSpaceRelease(space); }
  // A caller-supplied buffer is never freed by the context and must hold bytesPerRow * height
  // bytes.
  unsigned char* data = nullptr;  // the caller's, or own.data()
  std::vector<unsigned char> own;
  size_t width = 0, height = 0, bytesPerRow = 0;
  CGBitmapInfo info = 0;
  CGColorSpaceRef space = nullptr;  // retained
};

struct CGImage : Counted {
  ~CGImage() override { CGColorSpaceRelease(space); }
  std::vector<unsigned char> pixels;
  size_t width = 0, height = 0, bytesPerRow = 0;
  CGBitmapInfo info = 0;
  CGColorSpaceRef space = nullptr;  // retained
};

// ---- Colour spaces -------------------------------------------------------------

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return new CGColorSpace(); }

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
  if (space) space->Retain();
  return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space) space->Release();
}

// Any non-null space counts as RGB, hence 3 components.
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space) { return space ? 3 : 0; }

// ---- Bitmap contexts -------------------------------------------------------------

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                   size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo) {
  if (width == 0 || height == 0 || bitsPerComponent != 8 || !space) return nullptr;
  if (!SupportedAlpha(bitmapInfo & kCGBitmapAlphaInfoMask)) return nullptr;
  const size_t limit = std::numeric_limits<size_t>::max();
  // Keeps width * 4 from overflowing.
  if (width > limit / 4) return nullptr;
  const size_t minRow = width * 4;
  // Zero asks for tightly packed rows, e.g. width 10 gives 40 bytes per row.
  if (bytesPerRow == 0) bytesPerRow = minRow;
  // Rows may be padded but never shorter than 4 bytes per pixel, and bytesPerRow * height must fit
  // in size_t because it sizes the owned buffer and the image copy.
  if (bytesPerRow < minRow || bytesPerRow > limit / height) return nullptr;
  auto* context = new CGContext();
  context->width = width;
  context->height = height;
  context->bytesPerRow = bytesPerRow;
  context->info = bitmapInfo;
  context->space = CGColorSpaceRetain(space);
  if (data) {
    context->data = static_cast<unsigned char*>(data);
  } else {
    // Owned buffers start zeroed.
    context->own.assign(bytesPerRow * height, 0);
    context->data = context->own.data();
  }
  return context;
}

CGContextRef CGContextRetain(CGContextRef context) {
  if (context) context->Retain();
  return context;
}

void CGContextRelease(CGContextRef context) {
  if (context) context->Release();
}

// These accessors answer 0 or null for a null context instead of aborting.
void* CGBitmapContextGetData(CGContextRef c) { return c ? c->data : nullptr; }
size_t CGBitmapContextGetWidth(CGContextRef c) { return c ? c->width : 0; }
size_t CGBitmapContextGetHeight(CGContextRef c) { return c ? c->height : 0; }
size_t CGBitmapContextGetBitsPerComponent(CGContextRef c) { return c ? 8 : 0; }
size_t CGBitmapContextGetBytesPerRow(CGContextRef c) { return c ? c->bytesPerRow : 0; }
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef c) { return c ? c->info : 0; }
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef c) { return c ? c->space : nullptr; }

// ---- Images ------------------------------------------------------------------------

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
  if (!context) return nullptr;
  auto* image = new CGImage();
  image->width = context->width;
  image->height = context->height;
  image->bytesPerRow = context->bytesPerRow;
  image->info = context->info;
  image->space = CGColorSpaceRetain(context->space);
  // Copies the whole buffer including row padding, so later drawing into the context leaves the
  // image unchanged.
  image->pixels.assign(context->data, context->data + context->bytesPerRow * context->height);
  return image;
}

CGImageRef CGImageRetain(CGImageRef image) {
  if (image) image->Retain();
  return image;
}

void CGImageRelease(CGImageRef image) {
  if (image) image->Release();
}

size_t CGImageGetWidth(CGImageRef i) { return i ? i->width : 0; }
size_t CGImageGetHeight(CGImageRef i) { return i ? i->height : 0; }
size_t CGImageGetBitsPerComponent(CGImageRef i) { return i ? 8 : 0; }
size_t CGImageGetBitsPerPixel(CGImageRef i) { return i ? 32 : 0; }
size_t CGImageGetBytesPerRow(CGImageRef i) { return i ? i->bytesPerRow : 0; }
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef i) { return i ? i->info : 0; }
// The alpha layout is the masked part of the bitmap info, checked against the four supported
// values at context creation.
uint32_t CGImageGetAlphaInfo(CGImageRef i) { return i ? i->info & kCGBitmapAlphaInfoMask : 0; }
CGColorSpaceRef CGImageGetColorSpace(CGImageRef i) { return i ? i->space : nullptr; }

// ---- Testing -----------------------------------------------------------------------

std::vector<uint8_t> macos_test::ImageBytes(CGImageRef image) {
  if (!image) return {};
  // The image's pixels including row padding; empty for a null image.
  return std::vector<uint8_t>(image->pixels.begin(), image->pixels.end());
}

long macos_test::CoreGraphicsObjectCount() {
  // Contexts, images and colour spaces not yet freed.
  return g_liveObjects.load(std::memory_order_relaxed);
}
