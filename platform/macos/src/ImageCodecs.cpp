/*
 * Reads the size and resolution of PNG, JPEG, GIF, BMP and TIFF data from their headers alone. It
 * decodes PNG and JPEG through libpng and libjpeg, and decodes uncompressed 24/32-bit BMP and
 * uncompressed 8-bit RGB(A) TIFF by hand; it also encodes PNG and an uncompressed RGBA TIFF, and
 * paints into RGBA bitmaps. SniffImageFormat picks the format from the leading bytes, and
 * ReadImageInfo and DecodeImage both dispatch on it; GIF gets header info but has no decoder.
 * Bitmaps store RGBA rows top first while drawing positions are points with y upward, so
 * ForEachPixelIn maps each destination pixel centre into points for DrawBitmap and FillBitmap.
 * Every decoder checks SizeAllowed before it allocates pixels.
 */
#include "ImageCodecs.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace macos_internal {

namespace {


// Big- and little-endian readers; callers make sure the bytes exist.
uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Writers store whole dots per inch as dots per metre or centimetre; the
// round trip is taken back to the whole number it came from.
double TidyDpi(double dpi) {
  // Zero, negative, NaN or infinite resolutions fall back to 72.
  if (!(dpi > 0) || !std::isfinite(dpi)) return 72;
  const double whole = std::round(dpi);
  // Values within 0.05 of a whole number snap to it: 2835 dots per metre times 0.0254 gives
  // 72.009, which becomes 72.
  return std::fabs(dpi - whole) < 0.05 ? whole : dpi;
}

// ---- Headers ------------------------------------------------------------------

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool PngInfo(const uint8_t* b, size_t n, ImageInfo* info) {
  // Expects IHDR as the first chunk, with its type at 12 and width and height at 16 and 20.
  if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  info->width = Be32(b + 16);
  info->height = Be32(b + 20);
  // Chunks after IHDR, up to the pixel data, may give the resolution.
  size_t at = 8;
  while (at + 8 <= n) {
    const uint32_t length = Be32(b + at);
    const uint8_t* type = b + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    // pHYs holds two four-byte densities and a unit byte; only unit 1 (per metre) sets the
    // resolution, and the walk stops either way.
    if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9 && at + 8 + 9 <= n) {
      const uint8_t* d = b + at + 8;
      if (d[8] == 1) {  // per metre
        info->dpiX = TidyDpi(Be32(d) * 0.0254);
        info->dpiY = TidyDpi(Be32(d + 4) * 0.0254);
      }
      break;
    }
    // A length larger than the whole buffer stops the walk; each chunk takes its length plus 12
    // bytes for the length, type and CRC fields.
    if (length > n) break;
    at += 12 + static_cast<size_t>(length);
  }
  return true;
}

bool IsStartOfFrame(uint8_t marker) {
  // The start-of-frame markers are C0 to CF except C4, C8 and CC, which share the range but carry
  // other segments.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool JpegInfo(const uint8_t* b, size_t n, ImageInfo* info) {
  // Starts after the start-of-image marker that SniffImageFormat checked.
  size_t at = 2;
  while (at + 4 <= n) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Markers without a length field are skipped as two bytes.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the data
    // The length counts its own two bytes, so the segment body starts at at + 4 and the next
    // marker is at at + 2 + length.
    const size_t length = Be16(b + at + 2);
    if (length < 2 || at + 2 + length > n) return false;
    const uint8_t* d = b + at + 4;
    if (IsStartOfFrame(marker)) {
      if (length < 7) return false;
      // The frame body holds one precision byte, then the height, then the width, each two bytes
      // big-endian.
      info->height = Be16(d + 1);
      info->width = Be16(d + 3);
      return true;
    }
    // A JFIF APP0 segment gives the density: unit 1 is per inch and unit 2 per centimetre (118 per
    // cm times 2.54 is 299.72, which is kept as is); any other unit leaves the resolution unset.
    if (marker == 0xE0 && length >= 14 && std::memcmp(d, "JFIF\0", 5) == 0) {
      const uint8_t unit = d[7];
      const double x = Be16(d + 8), y = Be16(d + 10);
      if (unit == 1) {
        info->dpiX = TidyDpi(x);
        info->dpiY = TidyDpi(y);
      } else if (unit == 2) {
        info->dpiX = TidyDpi(x * 2.54);
        info->dpiY = TidyDpi(y * 2.54);
      }
    }
    at += 2 + length;
  }
  return false;
}

bool GifInfo(const uint8_t* b, size_t n, ImageInfo* info) {
  if (n < 10) return false;
  // Width and height are the little-endian pairs that follow the six-byte signature.
  info->width = Le16(b + 6);
  info->height = Le16(b + 8);
  return true;
}

struct BmpHeader {
  int64_t width = 0;
  int64_t height = 0;  // negative: top row first
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t offset = 0;
};

// Reads the pixel-data offset, then one of two header forms: size 12 is the core header with
// 16-bit dimensions, and size 40 or more is read with signed 32-bit dimensions and pixels per
// metre.
bool ParseBmp(const uint8_t* b, size_t n, BmpHeader* h, ImageInfo* info) {
  if (n < 26) return false;
  const uint32_t dib = Le32(b + 14);
  h->offset = Le32(b + 10);
  if (dib == 12) {  // the old core header
    h->width = Le16(b + 18);
    h->height = Le16(b + 20);
    if (n < 26) return false;
    h->bits = Le16(b + 24);
  } else {
    if (dib < 40 || n < 54) return false;
    h->width = static_cast<int32_t>(Le32(b + 18));
    h->height = static_cast<int32_t>(Le32(b + 22));
    h->bits = Le16(b + 28);
    h->compression = Le32(b + 30);
    const uint32_t ppmX = Le32(b + 38), ppmY = Le32(b + 42);
    if (ppmX) info->dpiX = TidyDpi(ppmX * 0.0254);
    if (ppmY) info->dpiY = TidyDpi(ppmY * 0.0254);
  }
  // A negative height only flips the row order, so its magnitude is taken as the height.
  if (h->width <= 0 || h->height == 0) return false;
  info->width = static_cast<size_t>(h->width);
  info->height = static_cast<size_t>(h->height < 0 ? -h->height : h->height);
  return true;
}

// The first image of a TIFF file: where its strips are and how they look.
struct TiffLayout {
  size_t width = 0, height = 0;
  uint32_t samples = 1, bits = 1, compression = 1, photometric = 0, rowsPerStrip = 0;
  std::vector<uint64_t> offsets, counts;
  double dpiX = 72, dpiY = 72;
};

bool ParseTiff(const uint8_t* b, size_t n, TiffLayout* t) {
  if (n < 8) return false;
  // 'I' first means little-endian and anything else is read as big-endian; only the first
  // directory is read.
  const bool le = b[0] == 'I';
  auto u16 = [&](size_t at) { return le ? Le16(b + at) : Be16(b + at); };
  auto u32 = [&](size_t at) { return le ? Le32(b + at) : Be32(b + at); };
  const size_t ifd = u32(4);
  if (ifd + 2 > n) return false;
  const size_t count = u16(ifd);
  // Each directory entry is 12 bytes and follows a two-byte count.
  if (ifd + 2 + count * 12 > n) return false;
  double xres = 0, yres = 0;
  uint32_t unit = 2;
  // Values of one entry (SHORT or LONG), however many.
  auto values = [&](size_t entry, std::vector<uint64_t>* out) {
    // Values that fit in four bytes sit in the entry itself, and larger arrays sit at the offset
    // it holds: two SHORTs fit inline, three do not.
    const uint32_t type = u16(entry + 2);
    const uint64_t number = u32(entry + 4);
    const size_t size = type == 3 ? 2 : 4;
    // Checking number against n / size rejects impossible counts before number * size is formed.
    if ((type != 3 && type != 4) || number == 0 || number > n / size) return false;
    size_t at = number * size <= 4 ? entry + 8 : u32(entry + 8);
    if (at + number * size > n) return false;
    for (uint64_t i = 0; i < number; ++i, at += size) out->push_back(size == 2 ? u16(at) : u32(at));
    return true;
  };
  auto rational = [&](size_t entry) {
    const size_t at = u32(entry + 8);
    // A RATIONAL is two LONGs, numerator then denominator, always stored at the offset; a wrong
    // type or a zero denominator gives 0, which leaves that resolution at 72.
    if (u16(entry + 2) != 5 || at + 8 > n || u32(at + 4) == 0) return 0.0;
    return double(u32(at)) / double(u32(at + 4));
  };
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + i * 12;
    std::vector<uint64_t> v;
    switch (u16(entry)) {
      case 256: if (!values(entry, &v)) return false; t->width = v[0]; break;
      case 257: if (!values(entry, &v)) return false; t->height = v[0]; break;
      case 258: if (!values(entry, &v)) return false; t->bits = static_cast<uint32_t>(v[0]); break;
      case 259: if (!values(entry, &v)) return false; t->compression = static_cast<uint32_t>(v[0]); break;
      case 262: if (!values(entry, &v)) return false; t->photometric = static_cast<uint32_t>(v[0]); break;
      case 273: if (!values(entry, &t->offsets)) return false; break;
      case 277: if (!values(entry, &v)) return false; t->samples = static_cast<uint32_t>(v[0]); break;
      case 278: if (!values(entry, &v)) return false; t->rowsPerStrip = static_cast<uint32_t>(v[0]); break;
      case 279: if (!values(entry, &t->counts)) return false; break;
      case 282: xres = rational(entry); break;
      case 283: yres = rational(entry); break;
      case 296: if (!values(entry, &v)) return false; unit = static_cast<uint32_t>(v[0]); break;
      default: break;
    }
  }
  // ResolutionUnit 2 is inches and 3 is centimetres, and the unit counts as 2 when the tag is
  // absent; any other unit keeps the defaults.
  const double factor = unit == 3 ? 2.54 : (unit == 2 ? 1.0 : 0.0);
  if (factor > 0 && xres > 0) t->dpiX = TidyDpi(xres * factor);
  if (factor > 0 && yres > 0) t->dpiY = TidyDpi(yres * factor);
  return t->width > 0 && t->height > 0;
}

// ---- Decoders ---------------------------------------------------------------

bool DecodePng(const uint8_t* bytes, size_t length, Bitmap* out) {
  // libpng's simplified API: reading the header fixes the size, PNG_FORMAT_RGBA asks for 8-bit
  // RGBA output, and PNG_IMAGE_SIZE gives width × height × 4 bytes for the default row stride.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, length)) return false;
  image.format = PNG_FORMAT_RGBA;
  if (!SizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    return false;
  }
  Bitmap bitmap;
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bitmap.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *out = std::move(bitmap);
  return true;
}

// The manager is the first member, so info->err, which points at it, can be cast back to the whole
// struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default exit on fatal errors with a jump back into DecodeJpeg.
void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Warnings and trace messages are dropped.
void JpegQuiet(j_common_ptr, int) {}

bool DecodeJpeg(const uint8_t* bytes, size_t length, Bitmap* out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegQuiet;
  // Nothing the jump back could leave half-changed lives on this frame:
  // the pointer is set before setjmp and only what it points to changes.
  const std::unique_ptr<Bitmap> bitmap(new Bitmap());
  // A fatal libjpeg error in any call below returns here, with setjmp giving 1.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // Requires four output components, so each row is width × 4 bytes.
  if (!SizeAllowed(info.output_width, info.output_height) || info.output_components != 4) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  bitmap->width = info.output_width;
  bitmap->height = info.output_height;
  bitmap->rgba.resize(bitmap->width * bitmap->height * 4);
  // Rows are read one at a time straight into their place in the bitmap, top row first.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = bitmap->rgba.data() + size_t(info.output_scanline) * bitmap->width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  *out = std::move(*bitmap);
  return true;
}

bool DecodeBmp(const uint8_t* b, size_t n, Bitmap* out) {
  BmpHeader h;
  ImageInfo info;
  if (!ParseBmp(b, n, &h, &info) || h.compression != 0 || (h.bits != 24 && h.bits != 32))
    return false;
  if (!SizeAllowed(info.width, info.height)) return false;
  // Rows are padded to whole four-byte words: a 3-pixel 24-bit row is 9 bytes, padded to 12.
  const size_t stride = ((info.width * h.bits + 31) / 32) * 4;
  // Dividing instead of multiplying keeps stride × height from wrapping; the data after the offset
  // must hold every row.
  if (h.offset > n || (n - h.offset) / stride < info.height) return false;
  Bitmap bitmap;
  bitmap.width = info.width;
  bitmap.height = info.height;
  bitmap.rgba.resize(bitmap.width * bitmap.height * 4);
  const size_t step = h.bits / 8;
  for (size_t row = 0; row < info.height; ++row) {
    // A positive height stores the bottom row first, so output row 0 reads the last row in the
    // file.
    const size_t fileRow = h.height < 0 ? row : info.height - 1 - row;
    const uint8_t* in = b + h.offset + fileRow * stride;
    uint8_t* px = bitmap.rgba.data() + row * bitmap.width * 4;
    for (size_t x = 0; x < info.width; ++x, in += step, px += 4) {
      // BMP stores blue, green, red; the bytes are reordered into RGBA.
      px[0] = in[2];
      px[1] = in[1];
      px[2] = in[0];
      px[3] = 255;  // the fourth byte of 32-bit BMPs is unused
    }
  }
  *out = std::move(bitmap);
  return true;
}

bool DecodeTiff(const uint8_t* b, size_t n, Bitmap* out) {
  TiffLayout t;
  // Only uncompressed 8-bit RGB or RGBA is decoded, and only when there is one byte count for each
  // strip offset.
  if (!ParseTiff(b, n, &t) || t.compression != 1 || t.bits != 8 || t.photometric != 2 ||
      (t.samples != 3 && t.samples != 4) || t.offsets.size() != t.counts.size() ||
      !SizeAllowed(t.width, t.height)) {
    return false;
  }
  const size_t rowBytes = t.width * t.samples;
  const size_t need = rowBytes * t.height;
  std::vector<uint8_t> raw;
  raw.reserve(need);
  // Strips are joined in order until one image's worth of bytes is collected, and bytes past that
  // are ignored; a strip that runs past the buffer fails the decode.
  for (size_t i = 0; i < t.offsets.size() && raw.size() < need; ++i) {
    if (t.offsets[i] > n || t.counts[i] > n - t.offsets[i]) return false;
    const size_t take = std::min<size_t>(t.counts[i], need - raw.size());
    raw.insert(raw.end(), b + t.offsets[i], b + t.offsets[i] + take);
  }
  if (raw.size() < need) return false;
  Bitmap bitmap;
  bitmap.width = t.width;
  bitmap.height = t.height;
  bitmap.rgba.resize(t.width * t.height * 4);
  // Three samples per pixel get opaque alpha; four keep the stored alpha.
  for (size_t i = 0, j = 0; i < need; i += t.samples, j += 4) {
    bitmap.rgba[j] = raw[i];
    bitmap.rgba[j + 1] = raw[i + 1];
    bitmap.rgba[j + 2] = raw[i + 2];
    bitmap.rgba[j + 3] = t.samples == 4 ? raw[i + 3] : 255;
  }
  *out = std::move(bitmap);
  return true;
}

// ---- Drawing --------------------------------------------------------------------

uint8_t ToByte(double v) {
  // lround rounds halves away from zero, so 0.5 gives 128.
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Straight-alpha source over destination.
void Over(uint8_t* d, const double s[4]) {
  // The result alpha is sa + da(1 − sa), and each colour channel is the alpha-weighted sum divided
  // by it: half-transparent red over opaque blue gives alpha 255 and colour (128, 0, 128).
  const double da = d[3] / 255.0;
  const double a = s[3] + da * (1 - s[3]);
  // With both pixels fully transparent there is nothing to average, so the result is transparent
  // black.
  if (a <= 0) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) d[c] = ToByte((s[c] * s[3] + d[c] / 255.0 * da * (1 - s[3])) / a);
  d[3] = ToByte(a);
}

// Calls |fn(x, yFromTop, px, py)| for each pixel of |dst| whose centre lies
// in |rect|, with the centre in points (y upward).
template <typename Fn>
void ForEachPixelIn(Bitmap& dst, NSSize dstSize, NSRect rect, Fn fn) {
  // sx and sy are pixels per point; the loops cover only the pixels the rect can reach, clamped to
  // the bitmap, and each centre is then tested against the rect's half-open bounds.
  if (dst.empty() || !(dstSize.width > 0) || !(dstSize.height > 0)) return;
  const double sx = dst.width / dstSize.width;
  const double sy = dst.height / dstSize.height;
  const double x0 = rect.origin.x, x1 = rect.origin.x + rect.size.width;
  const double y0 = rect.origin.y, y1 = rect.origin.y + rect.size.height;
  if (!(x1 > x0) || !(y1 > y0)) return;
  const long firstX = std::max(0L, static_cast<long>(std::floor(x0 * sx)));
  const long lastX = std::min(static_cast<long>(dst.width), static_cast<long>(std::ceil(x1 * sx)));
  const long firstY = std::max(0L, static_cast<long>(std::floor(y0 * sy)));
  const long lastY = std::min(static_cast<long>(dst.height), static_cast<long>(std::ceil(y1 * sy)));
  for (long j = firstY; j < lastY; ++j) {
    // At 2 pixels per point, pixel 3 has its centre at 1.75 points.
    const double py = (j + 0.5) / sy;
    if (py < y0 || py >= y1) continue;
    // j counts from the bottom, but the bitmap's rows run from the top.
    const size_t row = dst.height - 1 - static_cast<size_t>(j);
    for (long i = firstX; i < lastX; ++i) {
      const double px = (i + 0.5) / sx;
      if (px < x0 || px >= x1) continue;
      fn(dst.rgba.data() + (row * dst.width + static_cast<size_t>(i)) * 4, px, py);
    }
  }
}

}  // namespace

ImageFormat SniffImageFormat(const uint8_t* b, size_t n) {
  if (n >= 8 && std::memcmp(b, kPngSignature, 8) == 0) return ImageFormat::kPng;
  // A JPEG starts with the FF D8 marker followed by the FF of the next marker.
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::kJpeg;
  if (n >= 3 && std::memcmp(b, "GIF", 3) == 0) return ImageFormat::kGif;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return ImageFormat::kBmp;
  if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0))
    return ImageFormat::kTiff;
  return ImageFormat::kUnknown;
}

bool ReadImageInfo(const uint8_t* bytes, size_t length, ImageInfo* info) {
  ImageInfo result;
  result.format = SniffImageFormat(bytes, length);
  bool ok = false;
  switch (result.format) {
    case ImageFormat::kPng:
      ok = PngInfo(bytes, length, &result);
      break;
    case ImageFormat::kJpeg:
      ok = JpegInfo(bytes, length, &result);
      break;
    case ImageFormat::kGif:
      ok = GifInfo(bytes, length, &result);
      break;
    case ImageFormat::kBmp: {
      BmpHeader h;
      ok = ParseBmp(bytes, length, &h, &result);
      break;
    }
    case ImageFormat::kTiff: {
      TiffLayout t;
      ok = ParseTiff(bytes, length, &t);
      // These fields are copied even when parsing fails; the check below then discards the result.
      result.width = t.width;
      result.height = t.height;
      result.dpiX = t.dpiX;
      result.dpiY = t.dpiY;
      break;
    }
    case ImageFormat::kUnknown:
      break;
  }
  // A header that parses but gives zero width or height is rejected, and info is written only on
  // success.
  if (!ok || result.width == 0 || result.height == 0) return false;
  *info = result;
  return true;
}

bool DecodeImage(const uint8_t* bytes, size_t length, Bitmap* out) {
  // GIF and unknown data are not decoded.
  switch (SniffImageFormat(bytes, length)) {
    case ImageFormat::kPng:
      return DecodePng(bytes, length, out);
    case ImageFormat::kJpeg:
      return DecodeJpeg(bytes, length, out);
    case ImageFormat::kBmp:
      return DecodeBmp(bytes, length, out);
    case ImageFormat::kTiff:
      return DecodeTiff(bytes, length, out);
    default:
      return false;
  }
}

// libpng's simplified writer: the first call measures the output, the second writes into a buffer
// of that size, and the vector is then trimmed to the bytes actually written.
bool EncodePng(const Bitmap& bitmap, std::vector<uint8_t>* out) {
  if (bitmap.empty() || bitmap.width > std::numeric_limits<png_uint_32>::max() ||
      bitmap.height > std::numeric_limits<png_uint_32>::max()) {
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, bitmap.rgba.data(), 0, nullptr))
    return false;
  std::vector<uint8_t> data(size);
  if (!png_image_write_to_memory(&image, data.data(), &size, 0, bitmap.rgba.data(), 0, nullptr))
    return false;
  data.resize(size);
  *out = std::move(data);
  return true;
}

std::vector<uint8_t> EncodeTiff(const Bitmap& bitmap, double dpiX, double dpiY) {
  std::vector<uint8_t> out;
  // Writes little-endian, matching the "II" header.
  auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t pixels = static_cast<uint32_t>(bitmap.rgba.size());
  // Header, then the pixels in one strip, then the resolutions, then the
  // directory.
  out.insert(out.end(), {'I', 'I', 42, 0});
  // Layout: an 8-byte header, the pixels at 8, four BitsPerSample SHORTs, two 8-byte RATIONALs,
  // then the directory; a 1×1 image puts the bits at 12, the resolutions at 20 and 28, and the
  // directory at 36.
  const uint32_t pixelsAt = 8;
  const uint32_t bitsAt = pixelsAt + pixels;
  const uint32_t xresAt = bitsAt + 8;
  const uint32_t yresAt = xresAt + 8;
  const uint32_t ifdAt = yresAt + 8;
  u32(ifdAt);
  out.insert(out.end(), bitmap.rgba.begin(), bitmap.rgba.end());
  u16(8), u16(8), u16(8), u16(8);
  // Resolutions are stored as dots per inch over 1000, so 72 becomes 72000/1000.
  u32(static_cast<uint32_t>(std::lround(TidyDpi(dpiX) * 1000))), u32(1000);
  u32(static_cast<uint32_t>(std::lround(TidyDpi(dpiY) * 1000))), u32(1000);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Entries are in ascending tag order; type 3 is SHORT, 4 is LONG and 5 is RATIONAL, and values
  // too big for four bytes point at the data written above.
  const Entry entries[] = {
      {256, 4, 1, static_cast<uint32_t>(bitmap.width)},
      {257, 4, 1, static_cast<uint32_t>(bitmap.height)},
      {258, 3, 4, bitsAt},
      {259, 3, 1, 1},  // no compression
      {262, 3, 1, 2},  // RGB
      {273, 4, 1, pixelsAt},
      {277, 3, 1, 4},
      {278, 4, 1, static_cast<uint32_t>(bitmap.height)},
      {279, 4, 1, pixels},
      {282, 5, 1, xresAt},
      {283, 5, 1, yresAt},
      {296, 3, 1, 2},  // inches
      {338, 3, 1, 2},  // the fourth sample is straight alpha
  };
  u16(sizeof entries / sizeof entries[0]);
  for (const Entry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    // A single SHORT is stored left-justified in the four-byte value field, padded with zeros.
    if (e.type == 3 && e.count == 1) {
      u16(e.value);
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);  // no further image
  return out;
}

bool SizeAllowed(uint64_t width, uint64_t height) {
  // Each side and the total pixel count must lie within kMaxImagePixels; zero on either side
  // fails.
  return width > 0 && height > 0 && width <= kMaxImagePixels && height <= kMaxImagePixels &&
         width * height <= kMaxImagePixels;
}

const Bitmap* ImagePixels::Get() {
  // Decodes on first use and only once; after a failed decode, later calls return null without
  // retrying.
  if (bitmap.empty() && file && !decodeTried) {
    decodeTried = true;
    DecodeImage(file->data(), file->size(), &bitmap);
  }
  return bitmap.empty() ? nullptr : &bitmap;
}

// Converts pixels to points at the tidied resolution: 144 pixels at 144 dpi is 72 points, and a
// bad resolution counts as 72 dpi.
double PointsFor(size_t pixels, double dpi) { return pixels * 72.0 / TidyDpi(dpi); }

void DrawBitmap(Bitmap& dst, NSSize dstSize, NSRect rect, const Bitmap& src, NSSize srcSize,
                NSRect from, NSCompositingOperation op, double fraction) {
  if (src.empty() || !(srcSize.width > 0) || !(srcSize.height > 0)) return;
  // An all-zero from rect means the whole source.
  if (NSEqualRects(from, NSZeroRect)) from = NSMakeRect(0, 0, srcSize.width, srcSize.height);
  if (!(from.size.width > 0) || !(from.size.height > 0)) return;
  // Source points per destination point and source pixels per source point; together they map each
  // destination centre to the nearest source pixel.
  const double scaleX = from.size.width / rect.size.width;
  const double scaleY = from.size.height / rect.size.height;
  const double srcPxX = src.width / srcSize.width;
  const double srcPxY = src.height / srcSize.height;
  const double alpha = std::clamp(fraction, 0.0, 1.0);
  ForEachPixelIn(dst, dstSize, rect, [&](uint8_t* d, double px, double py) {
    const double sx = (from.origin.x + (px - rect.origin.x) * scaleX) * srcPxX;
    const double sy = (from.origin.y + (py - rect.origin.y) * scaleY) * srcPxY;
    if (!(sx >= 0) || !(sy >= 0) || sx >= src.width || sy >= src.height) return;
    const size_t column = static_cast<size_t>(sx);
    // Source positions count from the bottom, so the row is flipped into the bitmap's top-first
    // order.
    const size_t row = src.height - 1 - static_cast<size_t>(sy);
    const uint8_t* s = src.rgba.data() + (row * src.width + column) * 4;
    // Clear and Copy replace the destination pixel, with Copy scaling only its alpha by fraction;
    // every other operation is drawn as source-over with the source alpha scaled by fraction.
    // Pixels whose centre maps outside the source are left untouched.
    if (op == NSCompositingOperationClear) {
      d[0] = d[1] = d[2] = d[3] = 0;
      return;
    }
    if (op == NSCompositingOperationCopy) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = static_cast<uint8_t>(std::lround(s[3] * alpha));
      return;
    }
    const double colour[4] = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, s[3] / 255.0 * alpha};
    Over(d, colour);
  });
}

void FillBitmap(Bitmap& dst, NSSize dstSize, NSRect rect, const double rgba[4]) {
  // The fill replaces each pixel with the colour, alpha included, instead of blending.
  const uint8_t colour[4] = {ToByte(rgba[0]), ToByte(rgba[1]), ToByte(rgba[2]), ToByte(rgba[3])};
  ForEachPixelIn(dst, dstSize, rect,
                 [&](uint8_t* d, double, double) { std::memcpy(d, colour, 4); });
}

}  // namespace macos_internal
