// Cropping real images into PNG files, and reading image sizes.
#include "utils/ImageUtil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <filesystem>

#include "ImageFiles.h"
#include "TestSupport.h"
#include "korvel/StringUtil.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace {

using image_test::Pixels;
using pontis::ImageUtil;
namespace fs = std::filesystem;

// Each test gets a fresh folder under /tmp that is made before the test and removed with
// everything in it afterwards, so one test's outputs never meet another's.
class ImageUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX tail in place, so the template has to be a writable array rather
    // than a string literal; dir_ keeps the rewritten name.
    char folder[] = "/tmp/pontis-image-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir_ = folder;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Crop takes wide paths, so W converts the UTF-8 path, while GetImageWidthHeight is given the
  // narrow Path form directly.
  std::wstring W(const std::string& name) const { return StringUtil::FromUTF8Str(Path(name)); }

  std::string dir_;
};

TEST_F(ImageUtilTest, CropCutsTheRegionsPixels) {
  const Pixels pattern = image_test::Pattern(64, 48);
  ASSERT_TRUE(image_test::WritePng(Path("plain.png"), pattern));
  // Each case gives the region and the size of the cut; fromTop is the first pattern row the cut
  // should hold.
  struct Case {
    int left, top, regionHeight, width, height;
    // fromTop = top + regionHeight - height, so the cut's lower edge sits on the region's lower
    // edge: 5 + 30 - 20 = 15 in the second case, and 5 + 20 - 20 = 5 in the first.
    size_t fromTop;  // the first row taken
  } cases[] = {
      {10, 5, 20, 20, 20, 5},
      // The region's height places it: its lower edge is top + regionHeight.
      {10, 5, 30, 20, 20, 15},
      {0, 0, 48, 64, 48, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                 std::to_string(c.regionHeight));
    // The fourth argument is 99 here and 0 in the other tests, and the expected pixels don't use
    // it. The target's folder "out" doesn't exist yet, so this also shows Crop making the target's
    // own folder.
    ASSERT_EQ(ImageUtil::CropDone, ImageUtil::Crop(W("plain.png"), c.left, c.top, 99,
                                                   c.regionHeight, c.width, c.height,
                                                   W("out/cut.png")));
    Pixels cut;
    ASSERT_TRUE(image_test::ReadPng(Path("out/cut.png"), &cut));
    EXPECT_EQ(pattern.Region(c.left, c.fromTop, c.width, c.height), cut);
  }
}

TEST_F(ImageUtilTest, CropWorksInPixelsOfAScaledImage) {
  // 400 by 200 pixels shown at 200 by 100 points.
  const Pixels pattern = image_test::Pattern(400, 200);
  // At 144 dpi, twice 72, each point covers two pixels, so the image loads as 200 by 100 points.
  ASSERT_TRUE(image_test::WritePng(Path("retina.png"), pattern, 144));
  macos_test::ClearDrawRecords();
  ASSERT_EQ(ImageUtil::CropDone,
            ImageUtil::Crop(W("retina.png"), 20, 10, 0, 40, 60, 40, W("cut.png")));
  // Drawn from the source's points: x 10, y 75 (from the bottom), 30 by 20.
  bool drawn = false;
  for (const macos_test::DrawRecord& record : macos_test::DrawRecords()) {
    if (record.kind != macos_test::DrawRecord::Kind::Image) continue;
    drawn = true;
    // Traced from the pixel request (left 20, top 10, region 40 rows, cut 60 by 40): x 20/2 = 10,
    // width 60/2 = 30 and height 40/2 = 20. The lower edge is (10 + 40)/2 = 25 points from the
    // top, which is 100 - 25 = 75 from the bottom.
    EXPECT_TRUE(NSEqualRects(NSMakeRect(10, 75, 30, 20), record.fromRect));
    // The destination is the full 60 by 40 output in pixels, and Copy at fraction 1.0 replaces
    // pixels rather than blending them.
    EXPECT_TRUE(NSEqualRects(NSMakeRect(0, 0, 60, 40), record.rect));
    EXPECT_EQ(NSCompositingOperationCopy, record.operation);
    EXPECT_EQ(1.0, record.fraction);
  }
  EXPECT_TRUE(drawn);
  Pixels cut;
  ASSERT_TRUE(image_test::ReadPng(Path("cut.png"), &cut));
  EXPECT_EQ(pattern.Region(20, 10, 60, 40), cut);
}

TEST_F(ImageUtilTest, CropOfAJpeg) {
  ASSERT_TRUE(image_test::WriteJpeg(Path("photo.jpg"), image_test::Blocks(64, 64)));
  Pixels decoded;
  // JPEG is lossy, so the cut is compared with the decoded pixels and not with the blocks that
  // were written.
  ASSERT_TRUE(image_test::ReadJpeg(Path("photo.jpg"), &decoded));
  ASSERT_EQ(ImageUtil::CropDone,
            ImageUtil::Crop(W("photo.jpg"), 8, 16, 0, 24, 32, 24, W("cut.png")));
  Pixels cut;
  ASSERT_TRUE(image_test::ReadPng(Path("cut.png"), &cut));
  EXPECT_EQ(decoded.Region(8, 16, 32, 24), cut);
}

TEST_F(ImageUtilTest, CropFailuresAreReported) {
  ASSERT_TRUE(image_test::WritePng(Path("plain.png"), image_test::Pattern(16, 16)));
  image_test::WriteBytes(Path("anim.gif"), image_test::GifHeader(16, 16));
  image_test::WriteBytes(Path("notes.txt"), "not an image, and more than enough bytes to look at");
  fs::create_directories(Path("taken.png"));
  // Every case starts at row 0 with a region as tall as the cut, so only the field that case
  // changes decides the result.
  struct Case {
    const char* what;
    std::string source;
    int left, width, height;
    std::string target;
    int result;
  } cases[] = {
      {"missing source", "none.png", 0, 8, 8, "a.png", ImageUtil::CropLoadFailed},
      {"no pixels", "anim.gif", 0, 8, 8, "a.png", ImageUtil::CropLoadFailed},
      {"not an image", "notes.txt", 0, 8, 8, "a.png", ImageUtil::CropLoadFailed},
      {"a place no number has", "plain.png", INT_MAX, 8, 8, "a.png", ImageUtil::CropBadScale},
      {"an empty region", "plain.png", 0, 0, 8, "a.png", ImageUtil::CropEncodeFailed},
      {"a folder in the way", "plain.png", 0, 8, 8, "taken.png", ImageUtil::CropWriteFailed},
      // Only the target's own folder is made.
      {"two folders missing", "plain.png", 0, 8, 8, "x/y/a.png", ImageUtil::CropWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result,
              ImageUtil::Crop(W(c.source), c.left, 0, 0, c.height, c.width, c.height, W(c.target)));
    // Whatever the result, no regular file may be left at the target. For "taken.png" the folder
    // is still there, but it isn't a regular file.
    EXPECT_FALSE(fs::is_regular_file(Path(c.target)));
  }
}

// |png| with the size in its header changed (and the header's checksum
// made to match), its pixel data left as it was.
std::string WithDeclaredSize(std::string png, uint32_t width, uint32_t height) {
  // Writes v big-endian, with the most significant byte first, which is how PNG stores its
  // numbers.
  auto put32 = [&png](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // In a PNG, the 8-byte signature, the IHDR chunk's length and the "IHDR" type fill bytes 0 to
  // 15, so the width starts at byte 16 and the height at byte 20.
  put32(16, width);
  put32(20, height);
  // The chunk's CRC covers its type and data, 4 + 13 = 17 bytes from offset 12, and follows them
  // at offset 29. Recomputing it keeps the header consistent with its checksum after the size
  // change.
  put32(29, static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));  // type and data
  return png;
}

TEST_F(ImageUtilTest, CropOfWhatWouldNotFitInMemoryFailsWithoutTakingIt) {
  ASSERT_TRUE(image_test::WritePng(Path("plain.png"), image_test::Pattern(16, 16)));
  // 16384 x 16384 pixels declared: a gigabyte of pixels, were it decoded.
  image_test::WriteBytes(Path("huge.png"),
                         WithDeclaredSize(image_test::ReadBytes(Path("plain.png")), 16384, 16384));
  // This is a FIFO with no writer, and opening it for reading blocks until a writer appears.
  ASSERT_EQ(0, mkfifo(Path("pipe.png").c_str(), 0600));
  // A small BMP that claims 300 MiB: more than the largest image the
  // loader takes (257 MiB).
  image_test::WriteBytes(Path("long.bmp"), image_test::BmpFile(image_test::Pattern(4, 4), 3780));
  // resize_file pads the file with zero bytes up to 300 MiB and keeps the small valid BMP at its
  // start.
  fs::resize_file(Path("long.bmp"), uint64_t(300) << 20);
  // kAny puts no bound on the bytes read in that case.
  constexpr long long kAny = LLONG_MAX;
  struct Case {
    const char* what;
    std::string source;
    int width, height;
    int result;
    // mostRead bounds the bytes the process may read during one Crop. For long.bmp it is under 1
    // MiB, so the file's size must be refused before its body is read.
    long long mostRead;  // bytes
  } cases[] = {
      {"a PNG declaring 16384 x 16384", Path("huge.png"), 8, 8, ImageUtil::CropLoadFailed, kAny},
      {"a canvas of 60000 x 60000", Path("plain.png"), 60000, 60000, ImageUtil::CropTooLarge, kAny},
      {"a canvas just over the cap", Path("plain.png"), 8193, 8192, ImageUtil::CropTooLarge, kAny},
      {"/dev/zero", "/dev/zero", 8, 8, ImageUtil::CropLoadFailed, kAny},
      {"a pipe nobody writes", Path("pipe.png"), 8, 8, ImageUtil::CropLoadFailed, kAny},
      {"a file over the cap", Path("long.bmp"), 8, 8, ImageUtil::CropLoadFailed, 1 << 20},
      // Claims no size, and goes on for far longer than memory lasts: read
      // no further than the cap, and not kept.
      {"/proc/self/pagemap", "/proc/self/pagemap", 8, 8, ImageUtil::CropLoadFailed,
       (257LL << 20) + (1 << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Peak RSS is a high-water mark, so its rise across one call shows the most memory that call
    // took. That rise must stay under 64 MiB.
    const long peak = korvel_test::PeakRssBytes();
    const korvel_test::IoCounts start = korvel_test::ProcessIo();
    EXPECT_EQ(c.result, ImageUtil::Crop(StringUtil::FromUTF8Str(c.source), 0, 0, 0, c.height,
                                        c.width, c.height, W("cut.png")));
    EXPECT_LE(korvel_test::ProcessIo().read - start.read, c.mostRead);
    EXPECT_LT(korvel_test::PeakRssBytes() - peak, 64L << 20);
    EXPECT_FALSE(fs::exists(Path("cut.png")));
  }
}

TEST_F(ImageUtilTest, TheSizeOfAPipeIsNotWaitedFor) {
  ASSERT_EQ(0, mkfifo(Path("pipe.png").c_str(), 0600));
  std::string answer;
  // ReturnsWithoutAWriter runs the call against the FIFO while nobody writes to it. The answer
  // then is zero by zero, as it is for any file whose size can't be read.
  EXPECT_TRUE(korvel_test::ReturnsWithoutAWriter(
      Path("pipe.png"), [&] { answer = ImageUtil::GetImageWidthHeight(Path("pipe.png")); }));
  EXPECT_EQ("{\"width\":0,\"height\":0}", answer);
}

TEST_F(ImageUtilTest, SizesFromHeadersAndFromTheLoader) {
  ASSERT_TRUE(image_test::WritePng(Path("one.png"), image_test::Pattern(1, 1)));
  ASSERT_TRUE(image_test::WritePng(Path("retina.png"), image_test::Pattern(40, 20), 144));
  // At 144 dots per inch the loader would answer half of the header's size.
  ASSERT_TRUE(image_test::WriteJpeg(Path("baseline.jpg"), image_test::Blocks(37, 23), 144));
  ASSERT_TRUE(image_test::WriteJpeg(Path("progressive.jpg"), image_test::Blocks(41, 19), 144, true));
  const std::string jpeg = image_test::ReadBytes(Path("baseline.jpg"));
  // Keeping only the first 30 bytes leaves the start of the file without the frame header that
  // holds the size.
  image_test::WriteBytes(Path("truncated.jpg"), jpeg.substr(0, 30));
  // Huffman tables between the 144-dpi JFIF segment and the frame header,
  // and nothing after it.
  image_test::WriteBytes(
      Path("tables-first.jpg"),
      std::string("\xFF\xD8"
                  "\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00\x90\x00\x90\x00\x00"
                  "\xFF\xC4\x00\x05\x00\x01\x02"
                  "\xFF\xC0\x00\x11\x08\x01\x2C\x02\x58\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                  "\xFF\xD9",
                  48));
  // After the JFIF segment, a byte that is no marker's: the walk stops
  // there rather than read a frame header one byte on.
  image_test::WriteBytes(
      Path("no-marker.jpg"),
      std::string("\xFF\xD8"
                  "\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00\x90\x00\x90\x00\x00"
                  "\x00\xC0\x00\x11\x08\x01\x2C\x02\x58\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                  "\xFF\xD9",
                  41));
  image_test::WriteBytes(Path("anim.gif"), image_test::GifHeader(320, 200));
  // A zero width gives zero for both values, not 0 by 200.
  image_test::WriteBytes(Path("zero.gif"), image_test::GifHeader(0, 200));
  // A PNG's width sits in bytes 16 to 19 and its height in bytes 20 to 23. A 20-byte file holds
  // the width but not the height, and the answer is zero for both.
  image_test::WriteBytes(Path("short.png"), image_test::ReadBytes(Path("one.png")).substr(0, 20));
  // The expected size of this BMP is in points: 75.75 by 37.5 is three quarters of its 101 by 50
  // pixels.
  image_test::WriteBytes(Path("picture.bmp"), image_test::BmpFile(image_test::Pattern(101, 50), 3780));
  image_test::WriteBytes(Path("notes.txt"), "not an image, and more than enough bytes to look at");
  // A header width past the signed range.
  std::string wide = image_test::ReadBytes(Path("one.png"));
  // The new width doesn't fit in a signed 32-bit int, and the answer must still report it whole.
  wide.replace(16, 8, std::string("\xB2\xD0\x5E\x00\x00\x00\x00\x02", 8));  // 3000000000 x 2
  image_test::WriteBytes(Path("wide.png"), wide);

  struct Case {
    std::string file;
    std::string answer;
  } cases[] = {
      {"one.png", "{\"width\":1,\"height\":1}"},
      // Headers give pixels; the loader gives points.
      {"retina.png", "{\"width\":40,\"height\":20}"},
      {"wide.png", "{\"width\":3000000000,\"height\":2}"},
      {"baseline.jpg", "{\"width\":37,\"height\":23}"},
      {"progressive.jpg", "{\"width\":41,\"height\":19}"},
      {"tables-first.jpg", "{\"width\":600,\"height\":300}"},
      {"truncated.jpg", "{\"width\":0,\"height\":0}"},
      {"no-marker.jpg", "{\"width\":0,\"height\":0}"},
      {"anim.gif", "{\"width\":320,\"height\":200}"},
      {"zero.gif", "{\"width\":0,\"height\":0}"},
      {"short.png", "{\"width\":0,\"height\":0}"},
      {"picture.bmp", "{\"width\":75.75,\"height\":37.5}"},
      {"notes.txt", "{\"width\":0,\"height\":0}"},
      {"missing.png", "{\"width\":0,\"height\":0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each answer is a JSON object with both width and height, and both are zero when no size is
    // found, including for a file that doesn't exist.
    EXPECT_EQ(c.answer, ImageUtil::GetImageWidthHeight(Path(c.file)));
  }
}

}  // namespace
