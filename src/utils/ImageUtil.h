// Image operations for the host: cutting a region out of an image file into
// a PNG file, and reading an image file's size. Stateless; any thread.
#ifndef PONTIS_SRC_UTILS_IMAGEUTIL_H_
#define PONTIS_SRC_UTILS_IMAGEUTIL_H_

#include <string>

#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT ImageUtil {
 public:
  ImageUtil() = delete;

  // What Crop answers.
  enum CropResult {
    CropDone = 0,
    CropLoadFailed = 1,    // the source does not load or has no pixels
    CropBadScale = 2,      // the source's scale is zero or not finite
    CropEncodeFailed = 3,  // no PNG could be made (an empty region)
    CropWriteFailed = 4,   // the target could not be written
    CropTooLarge = 5,      // the region is more than 2^26 pixels, or memory ran out
  };

  // Writes the region of |sourcePath| at |left|, |top| (pixels from the
  // top-left corner), |width| by |height| pixels, as a PNG of |width| by
  // |height| to |targetPath|, making its folder (one level) when missing.
  // The region's vertical place is |top| + |regionHeight| - |height| from
  // the top; the fourth integer is not read. A source of more than 2^26
  // pixels, or of more than 257 MiB, does not load. Never throws.
  static int Crop(const std::wstring& sourcePath, int left, int top, int, int regionHeight,
                  int width, int height, const std::wstring& targetPath);

  // {"width":W,"height":H}: pixels from a JPEG, PNG or GIF header, else
  // the size in points that the image loader gives; {"width":0,"height":0}
  // when neither knows it, and for anything but a regular file (a pipe is
  // not waited on). |path| is UTF-8.
  static std::string GetImageWidthHeight(const std::string& path);
};

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_IMAGEUTIL_H_
