/*
 * Makes and decodes real image data for tests without the code under test. Pattern and Blocks fill
 * top-row-first RGBA Pixels. WritePng and WriteJpeg encode those pixels through libpng and libjpeg
 * with an optional resolution, while BmpFile and GifHeader build bytes by hand. ReadPng and
 * ReadJpeg decode files back to RGBA for comparison. Each library reports failure by a longjmp
 * back to a setjmp point in the same function, which closes the file and returns false.
 */
#include "ImageFiles.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <jpeglib.h>
#include <png.h>

namespace image_test {

// The caller keeps x + w within width and y + h within height. Each row contributes w * 4 bytes
// from column x; Region(2, 0, 2, 2) of a 4-wide image takes bytes 8 to 15 of rows 0 and 1.
Pixels Pixels::Region(size_t x, size_t y, size_t w, size_t h) const {
  Pixels out;
  out.width = w;
  out.height = h;
  for (size_t row = 0; row < h; ++row) {
    const uint8_t* from = At(x, y + row);
    out.rgba.insert(out.rgba.end(), from, from + w * 4);
  }
  return out;
}

// Channels wrap at 256. Pixel 4,4 gives blue 4*7 + 4*13 = 80.
Pixels Pattern(size_t width, size_t height) {
  Pixels p;
  p.width = width;
  p.height = height;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      p.rgba.push_back(static_cast<uint8_t>(x));
      p.rgba.push_back(static_cast<uint8_t>(y));
      p.rgba.push_back(static_cast<uint8_t>(x * 7 + y * 13));
      p.rgba.push_back(255);
    }
  }
  return p;
}

Pixels Blocks(size_t width, size_t height) {
  Pixels p;
  p.width = width;
  p.height = height;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      // Pixels in the block x 8..15, y 0..7 give index 17: red 680 wraps to 168, green 255 - 425
      // wraps to 86, blue 1530 wraps to 250.
      const size_t block = (y / 8) * 31 + (x / 8) * 17;
      p.rgba.push_back(static_cast<uint8_t>(block * 40));
      p.rgba.push_back(static_cast<uint8_t>(255 - block * 25));
      p.rgba.push_back(static_cast<uint8_t>(block * 90));
      p.rgba.push_back(255);
    }
  }
  return p;
}

bool WritePng(const std::string& path, const Pixels& pixels, double dpi) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng jumps here on error, so this must be set before any call
  // that can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width),
               static_cast<png_uint_32>(pixels.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (dpi > 0) {
    // Pixels per metre, rounded: 144 dpi gives 5669.29 + 0.5, truncated to 5669.
    const png_uint_32 perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (size_t y = 0; y < pixels.height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.At(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The result comes from fclose so that a failed final flush also counts as failure.
  return std::fclose(file) == 0;
}

namespace {

// The manager comes first, so the err pointer libjpeg hands back can be cast to the whole struct
// to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
// Replaces libjpeg's default error exit with a jump back into the calling function.
void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

}  // namespace

bool WriteJpeg(const std::string& path, const Pixels& pixels, int dpi, bool progressive) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = Fail;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(pixels.width);
  info.image_height = static_cast<JDIMENSION>(pixels.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  // Set after the colour space it reads and before the density fields, which it resets.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  // Unit 1 means the densities are dots per inch; values above 65535 would be cut by the cast.
  info.density_unit = 1;
  info.X_density = static_cast<UINT16>(dpi);
  info.Y_density = static_cast<UINT16>(dpi);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // next_scanline advances as rows are written, so it doubles as the source row index.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.At(0, info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

std::string BmpFile(const Pixels& pixels, uint32_t pixelsPerMetre) {
  // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes, stored as 16 with one zero.
  const size_t stride = (pixels.width * 3 + 3) / 4 * 4;
  const uint32_t dataSize = static_cast<uint32_t>(stride * pixels.height);
  std::string out;
  auto u16 = [&](uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  out += "BM";
  // File size, reserved zero, and pixel data offset 54 (a 14-byte file header plus a 40-byte info
  // header).
  u32(54 + dataSize), u32(0), u32(54);
  // A positive height marks the rows as stored bottom-up.
  u32(40), u32(static_cast<uint32_t>(pixels.width)), u32(static_cast<uint32_t>(pixels.height));
  // One plane, 24 bits, no compression, then the same resolution on both axes and no palette.
  u16(1), u16(24), u32(0), u32(dataSize), u32(pixelsPerMetre), u32(pixelsPerMetre), u32(0), u32(0);
  // Counts height - 1 down to 0, and does nothing for height 0.
  for (size_t row = pixels.height; row-- > 0;) {  // bottom row first
    for (size_t x = 0; x < pixels.width; ++x) {
      const uint8_t* px = pixels.At(x, row);
      // Stored as blue, green, red; alpha is dropped.
      out += static_cast<char>(px[2]), out += static_cast<char>(px[1]), out += static_cast<char>(px[0]);
    }
    out.append(stride - pixels.width * 3, '\0');
  }
  return out;
}

std::string GifHeader(uint16_t width, uint16_t height) {
  std::string out = "GIF89a";
  out += static_cast<char>(width & 0xFF), out += static_cast<char>(width >> 8);
  out += static_cast<char>(height & 0xFF), out += static_cast<char>(height >> 8);
  // Zero flags mean no global colour table follows; the result is 40 bytes.
  out.append(30, '\0');
  return out;
}

bool ReadPng(const std::string& path, Pixels* out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The struct must be zeroed with its version set before this call; on failure out is left
  // untouched.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set after the header read and before PNG_IMAGE_SIZE, which sizes the buffer from this format.
  image.format = PNG_FORMAT_RGBA;
  out->width = image.width;
  out->height = image.height;
  out->rgba.resize(PNG_IMAGE_SIZE(image));
  // Stride 0 means rows are packed, width * 4 bytes each.
  return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

bool ReadJpeg(const std::string& path, Pixels* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = Fail;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Must be set between reading the header and starting decompression.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // Output sizes are only valid after decompression starts.
  out->width = info.output_width;
  out->height = info.output_height;
  out->rgba.assign(out->width * out->height * 4, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->rgba.data() + info.output_scanline * out->width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace image_test
