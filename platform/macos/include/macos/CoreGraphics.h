// The few CoreGraphics bitmap pieces the shell uses: colour spaces, bitmap
// contexts over a caller's pixel buffer, and images made from them. The
// objects are counted references (Create/Copy answer +1, Retain and Release
// as in CoreGraphics). An image owns a copy of its pixels, so a buffer that
// changes after CGBitmapContextCreateImage leaves the image as it was. Safe
// from any thread: images and colour spaces never change; a context is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct CGColorSpace;
struct CGContext;
struct CGImage;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGContext* CGContextRef;
typedef struct CGImage* CGImageRef;

typedef uint32_t CGBitmapInfo;
enum : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
};
enum : CGBitmapInfo {
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderMask = 0x7000,
  kCGBitmapByteOrderDefault = 0,
  kCGBitmapByteOrder32Little = 2 << 12,
  kCGBitmapByteOrder32Big = 4 << 12,
};

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// Null passes through both.
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);
// 3 for RGB.
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space);

// A context that draws into |data| (width x height pixels of 4 bytes, rows
// |bytesPerRow| apart, top row first), which must outlive the context. With
// null data the context owns a zeroed buffer of its own; a bytesPerRow of 0
// means width * 4. Null for what this model cannot hold: a size of 0, other
// than 8 bits per component, rows shorter than width * 4, a buffer larger
// than the address space, no RGB space, or an alpha layout other than
// premultiplied or skipped first or last.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                   size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo);
CGContextRef CGContextRetain(CGContextRef context);
void CGContextRelease(CGContextRef context);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBitsPerComponent(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context);
// Not retained for the caller.
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context);

// An image of the context's pixels as they are now (copied); null for a
// null context.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
uint32_t CGImageGetAlphaInfo(CGImageRef image);
// Not retained for the caller.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
