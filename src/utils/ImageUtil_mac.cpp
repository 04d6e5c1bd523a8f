#include "utils/ImageUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <sstream>

#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/AppKit.h"

namespace pontis {

namespace {

const char kZeroSize[] = "{\"width\":0,\"height\":0}";

// The largest canvas Crop draws: 256 MiB of pixels, which the canvas then
// holds a few times over while it is encoded.
constexpr int64_t kMaxCanvasPixels = int64_t(1) << 26;

// |value| / |scale| in single precision, truncated toward zero; false when
// the quotient is no int.
bool Scaled(int value, float scale, int* out) {
  const float quotient = static_cast<float>(value) / scale;
  if (!std::isfinite(quotient) || quotient >= 2147483648.0f || quotient <= -2147483649.0f)
    return false;
  *out = static_cast<int>(quotient);
  return true;
}

uint32_t Be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Le16(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

bool IsFrameMarker(unsigned char marker) {
  switch (marker) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC9: case 0xCA: case 0xCB:
      return true;
    default:
      return false;
  }
}

// Walks the segments of a JPEG file from its header to the first frame
// header. False when a segment runs too close to the end of the file or
// the next one does not start where it should.
bool JpegSize(std::FILE* file, long fileSize, const unsigned char* header, uint32_t* width,
              uint32_t* height) {
  unsigned char window[22];
  std::copy(header + 2, header + 24, window);
  long offset = 2;
  for (;;) {
    if (IsFrameMarker(window[1])) {
      *height = Be16(window + 5);
      *width = Be16(window + 7);
      return true;
    }
    const long length = static_cast<long>(Be16(window + 2));
    if (offset + length + 14 > fileSize) return false;
    offset += length + 2;
    if (std::fseek(file, offset, SEEK_SET) != 0 || std::fread(window, 1, 12, file) != 12)
      return false;
    if (window[0] != 0xFF) return false;
  }
}

template <typename Number>
std::string SizeText(Number width, Number height) {
  std::ostringstream text;
  text << "{\"width\":" << width << ",\"height\":" << height << "}";
  return text.str();
}

int CropImage(const std::wstring& sourcePath, int left, int top, int regionHeight, int width,
              int height, const std::wstring& targetPath) {
  using R = ImageUtil::CropResult;
  // Checked before the canvas takes any memory; a source larger than this
  // does not decode, which its header shows before any pixel is made.
  if (width > 0 && height > 0 && int64_t(width) * height > kMaxCanvasPixels)
    return R::CropTooLarge;
  NSPtr<NSImage> source = NSPtr<NSImage>::adopt(
      NSImage::alloc()->initWithContentsOfFile(StringUtil::ToUTF8Str(sourcePath)));
  if (!source) return R::CropLoadFailed;
  NSPtr<NSData> sourceData = source->TIFFRepresentation();
  NSPtr<NSBitmapImageRep> sourceRep =
      NSPtr<NSBitmapImageRep>::adopt(NSBitmapImageRep::alloc()->initWithData(sourceData.get()));
  if (!sourceRep) return R::CropLoadFailed;

  // The integers are the source's pixels; |scale| turns them into its
  // points, in which AppKit draws.
  const CGFloat sourceHeight = source->size().height;
  const float scale = static_cast<float>(static_cast<double>(sourceRep->pixelsHigh()) / sourceHeight);
  if (!std::isfinite(scale) || !(scale > 0)) return R::CropBadScale;
  int x = 0, y = 0, h = 0, w = 0, hh = 0;
  if (!Scaled(left, scale, &x) || !Scaled(top, scale, &y) || !Scaled(regionHeight, scale, &h) ||
      !Scaled(width, scale, &w) || !Scaled(height, scale, &hh)) {
    return R::CropBadScale;
  }

  NSPtr<NSImage> canvas = NSPtr<NSImage>::adopt(NSImage::alloc()->initWithSize(NSMakeSize(width, height)));
  canvas->lockFocus();
  source->drawInRect(NSMakeRect(0, 0, width, height),
                     NSMakeRect(x, sourceHeight - y - h, w, hh), NSCompositingOperationCopy, 1.0);
  canvas->unlockFocus();

  const std::string target = StringUtil::ToUTF8Str(targetPath);
  const size_t slash = target.rfind('/');
  if (slash != std::string::npos && slash > 0)
    FileUtil::CreateFolder(StringUtil::FromUTF8Str(target.substr(0, slash)));

  NSPtr<NSData> canvasData = canvas->TIFFRepresentation();
  NSPtr<NSBitmapImageRep> canvasRep = NSBitmapImageRep::imageRepWithData(canvasData.get());
  NSPtr<NSData> png =
      canvasRep ? canvasRep->representationUsingType(
                      NSBitmapImageFileTypePNG,
                      {{NSImageCompressionFactor, NSPtr<NSObject>(NSNumber::numberWithBool(NO))}})
                : nullptr;
  if (!png) return R::CropEncodeFailed;
  if (!png->writeToFile(target, NO)) return R::CropWriteFailed;
  return R::CropDone;
}

}  // namespace

int ImageUtil::Crop(const std::wstring& sourcePath, int left, int top, int, int regionHeight,
                    int width, int height, const std::wstring& targetPath) {
  // Whatever the files and numbers ask for, the caller gets an answer.
  try {
    return CropImage(sourcePath, left, top, regionHeight, width, height, targetPath);
  } catch (const std::bad_alloc&) {
    return CropTooLarge;
  }
}

std::string ImageUtil::GetImageWidthHeight(const std::string& path) {
  // Regular files only, as the descriptor shows; opened without waiting, so
  // that a pipe is refused rather than waited on for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kZeroSize;
  struct stat st;
  std::FILE* file = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(file = ::fdopen(fd, "rb"))) {
    ::close(fd);
    return kZeroSize;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  unsigned char header[24];
  if (size < 24 || std::fseek(file, 0, SEEK_SET) != 0 ||
      std::fread(header, 1, sizeof header, file) != sizeof header) {
    std::fclose(file);
    return kZeroSize;
  }
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint32_t width = 0, height = 0;
  if (header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF) {
    if (!JpegSize(file, size, header, &width, &height)) width = height = 0;
  } else if (std::equal(kPng, kPng + 8, header) && header[12] == 0x49 && header[13] == 0x48 &&
             header[14] == 0x44 && header[15] == 0x52) {
    width = Be32(header + 16);
    height = Be32(header + 20);
  } else if (header[0] == 0x47 && header[1] == 0x49 && header[2] == 0x46) {
    width = Le16(header + 6);
    height = Le16(header + 8);
  }
  std::fclose(file);
  if (width != 0 && height != 0) return SizeText(width, height);

  NSPtr<NSImage> image = NSPtr<NSImage>::adopt(NSImage::alloc()->initWithContentsOfFile(path));
  if (!image) return kZeroSize;
  return SizeText(image->size().width, image->size().height);
}

}  // namespace pontis
