// Image files and bitmaps behind NSImage and NSBitmapImageRep: reading a
// file's size and resolution from its header, decoding pixels (PNG and JPEG
// through libpng and libjpeg, uncompressed BMP and TIFF here), encoding PNG
// and TIFF, and drawing one bitmap into another. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "macos/NSGeometry.h"
#include "macos/NSGraphics.h"

namespace macos_internal {

// Images of more pixels than this are refused, so that a header cannot make
// us reserve more memory than a real image could need: 256 MiB of RGBA a
// bitmap, and an image passes through a few bitmaps and encodings.
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

enum class ImageFormat { kUnknown, kPng, kJpeg, kGif, kBmp, kTiff };

// 8-bit RGBA, not premultiplied, top row first, rows of width * 4 bytes.
struct Bitmap {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgba;
  bool empty() const { return width == 0 || height == 0; }
};

// What a header tells without decoding.
struct ImageInfo {
  ImageFormat format = ImageFormat::kUnknown;
  size_t width = 0;  // pixels
  size_t height = 0;
  double dpiX = 72;  // dots per inch; 72 when the file does not say
  double dpiY = 72;
};

// Whether a bitmap of that many pixels may be made: decoders refuse larger
// images before reserving their memory, and drawing larger canvases.
bool SizeAllowed(uint64_t width, uint64_t height);

// The format by its signature; kUnknown for anything else.
ImageFormat SniffImageFormat(const uint8_t* bytes, size_t length);

// Size and resolution from the header of a known format; false when the
// header is not there or not sound (a zero size, segments that run past the
// end before the frame).
bool ReadImageInfo(const uint8_t* bytes, size_t length, ImageInfo* info);

// The pixels of a PNG, JPEG, BMP (uncompressed, 24 or 32 bits) or TIFF
// (uncompressed, 8 bits per sample, RGB or RGBA) file; false for other
// formats and files that do not decode. GIF files are not decoded.
bool DecodeImage(const uint8_t* bytes, size_t length, Bitmap* out);

// A PNG file of the bitmap; false when it cannot be encoded.
bool EncodePng(const Bitmap& bitmap, std::vector<uint8_t>* out);
// An uncompressed little-endian TIFF file of the bitmap with the given
// resolution (what DecodeImage and ReadImageInfo read back).
std::vector<uint8_t> EncodeTiff(const Bitmap& bitmap, double dpiX, double dpiY);

// What an NSImage has of pixels: the data of its file, decoded on first
// use, or what was drawn into it.
struct ImagePixels {
  std::shared_ptr<const std::vector<uint8_t>> file;
  bool decodeTried = false;
  Bitmap bitmap;
  // The pixels; null when there are none.
  const Bitmap* Get();
};

// Size in points of |pixels| at |dpi|.
double PointsFor(size_t pixels, double dpi);

// Draws the part |from| of |src| (shown at |srcSize| points) into the part
// |rect| of |dst| (shown at |dstSize| points), both rectangles in points
// with y upward from the bottom edge, as AppKit draws. Each destination
// pixel whose centre lies in |rect| takes the source pixel under the
// matching point (nearest pixel), unless that lies outside the source.
// Copy replaces the pixel (with its alpha times |fraction|), Clear clears
// it, and every other operation composites source over destination.
void DrawBitmap(Bitmap& dst, NSSize dstSize, NSRect rect, const Bitmap& src, NSSize srcSize,
                NSRect from, NSCompositingOperation op, double fraction);

// Fills the part |rect| of |dst| with one straight RGBA colour (0..1),
// replacing what was there.
void FillBitmap(Bitmap& dst, NSSize dstSize, NSRect rect, const double rgba[4]);

}  // namespace macos_internal
