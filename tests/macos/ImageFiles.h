// Real image files for the image tests, written and read with libpng and
// libjpeg directly (not through the code under test), and hand-made
// headers of other formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_test {

// 8-bit RGBA, top row first.
struct Pixels {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* At(size_t x, size_t y) const { return rgba.data() + (y * width + x) * 4; }
  // The part at x, y of the given size.
  Pixels Region(size_t x, size_t y, size_t w, size_t h) const;
  bool operator==(const Pixels& other) const {
    return width == other.width && height == other.height && rgba == other.rgba;
  }
};

// Every pixel different from its neighbours: red = x, green = y, blue from
// both, opaque.
Pixels Pattern(size_t width, size_t height);
// 8 by 8 blocks of one colour each, which JPEG keeps almost exactly.
Pixels Blocks(size_t width, size_t height);

// |dpi| 0 writes no resolution.
bool WritePng(const std::string& path, const Pixels& pixels, double dpi = 0);
// Density in dots per inch (unit 1); |progressive| writes SOF2.
bool WriteJpeg(const std::string& path, const Pixels& pixels, int dpi = 72,
               bool progressive = false);
// An uncompressed 24-bit BMP with the given pixels per metre.
std::string BmpFile(const Pixels& pixels, uint32_t pixelsPerMetre);
// The first bytes of a GIF of the given logical screen size, padded.
std::string GifHeader(uint16_t width, uint16_t height);

// Decodes with libpng / libjpeg; false when the file does not decode.
bool ReadPng(const std::string& path, Pixels* out);
bool ReadJpeg(const std::string& path, Pixels* out);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace image_test
