// Images with pixels: loading real files (size at their resolution, pixels
// on demand), drawing into a focused image, and encoding.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "AppKitFixture.h"
#include "ImageFiles.h"

namespace {

using image_test::Pixels;
namespace fs = std::filesystem;

class ImageTest : public AppKitTest {
 protected:
  void SetUp() override {
    AppKitTest::SetUp();
    char folder[] = "/tmp/macos-pixels-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    dir_ = folder;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    AppKitTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static NSPtr<NSImage> Load(const std::string& path) {
    return NSPtr<NSImage>::adopt(NSImage::alloc()->initWithContentsOfFile(path));
  }
  // The pixels of the image's TIFF representation; empty without one.
  static Pixels PixelsOf(const NSImage* image) {
    Pixels p;
    NSPtr<NSData> tiff = image->TIFFRepresentation();
    NSPtr<NSBitmapImageRep> rep = NSBitmapImageRep::imageRepWithData(tiff.get());
    if (!rep) return p;
    p.width = static_cast<size_t>(rep->pixelsWide());
    p.height = static_cast<size_t>(rep->pixelsHigh());
    p.rgba.assign(rep->bitmapData(), rep->bitmapData() + p.width * p.height * 4);
    return p;
  }

  std::string dir_;
};

TEST_F(ImageTest, FilesLoadAtTheirResolutionWithTheirPixels) {
  const Pixels pattern = image_test::Pattern(40, 20);
  ASSERT_TRUE(image_test::WritePng(Path("plain.png"), pattern));
  ASSERT_TRUE(image_test::WritePng(Path("retina.png"), pattern, 144));
  ASSERT_TRUE(image_test::WriteJpeg(Path("photo.jpg"), image_test::Blocks(16, 8), 144));
  image_test::WriteBytes(Path("picture.bmp"), image_test::BmpFile(pattern, 3780));  // 96 dpi

  NSPtr<NSImage> plain = Load(Path("plain.png"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(40, plain->size().width);
  EXPECT_EQ(20, plain->size().height);
  EXPECT_EQ(pattern, PixelsOf(plain.get()));

  NSPtr<NSImage> retina = Load(Path("retina.png"));
  ASSERT_TRUE(retina);
  EXPECT_EQ(20, retina->size().width);
  EXPECT_EQ(10, retina->size().height);
  NSPtr<NSBitmapImageRep> rep =
      NSBitmapImageRep::imageRepWithData(retina->TIFFRepresentation().get());
  ASSERT_TRUE(rep);
  EXPECT_EQ(40, rep->pixelsWide());
  EXPECT_EQ(20, rep->pixelsHigh());
  EXPECT_EQ(20, rep->size().width);  // the resolution travels with the data

  NSPtr<NSImage> photo = Load(Path("photo.jpg"));
  ASSERT_TRUE(photo);
  EXPECT_EQ(8, photo->size().width);
  Pixels expected;
  ASSERT_TRUE(image_test::ReadJpeg(Path("photo.jpg"), &expected));
  EXPECT_EQ(expected, PixelsOf(photo.get()));

  NSPtr<NSImage> bmp = Load(Path("picture.bmp"));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(30, bmp->size().width);
  EXPECT_EQ(15, bmp->size().height);
  EXPECT_EQ(pattern, PixelsOf(bmp.get()));
}

TEST_F(ImageTest, FilesWithoutPixels) {
  // A header is enough for a size; the pixels are then missing.
  const std::string png = image_test::ReadBytes(
      (image_test::WritePng(Path("full.png"), image_test::Pattern(9, 7)), Path("full.png")));
  image_test::WriteBytes(Path("header.png"), png.substr(0, 33));
  image_test::WriteBytes(Path("anim.gif"), image_test::GifHeader(12, 5));
  image_test::WriteBytes(Path("notes.txt"), "just some text, not an image at all");
  image_test::WriteBytes(Path("broken.jpg"), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  image_test::WriteBytes(Path("zero.gif"), image_test::GifHeader(0, 5));

  NSPtr<NSImage> header = Load(Path("header.png"));
  ASSERT_TRUE(header);
  EXPECT_EQ(9, header->size().width);
  EXPECT_FALSE(header->TIFFRepresentation());
  NSPtr<NSImage> gif = Load(Path("anim.gif"));
  ASSERT_TRUE(gif);
  EXPECT_EQ(12, gif->size().width);
  EXPECT_FALSE(gif->TIFFRepresentation());
  // Other files load as images of no size and no pixels.
  NSPtr<NSImage> text = Load(Path("notes.txt"));
  ASSERT_TRUE(text);
  EXPECT_EQ(0, text->size().width);
  EXPECT_FALSE(text->TIFFRepresentation());
  // An image file whose header gives no size does not load.
  EXPECT_FALSE(Load(Path("broken.jpg")));
  EXPECT_FALSE(Load(Path("zero.gif")));
  EXPECT_FALSE(Load(Path("missing.png")));
  EXPECT_FALSE(NSBitmapImageRep::imageRepWithData(NSData::dataWithBytes("junk", 4).get()));
}

TEST_F(ImageTest, DrawingGoesIntoTheFocusedImage) {
  const Pixels pattern = image_test::Pattern(8, 8);
  ASSERT_TRUE(image_test::WritePng(Path("source.png"), pattern));
  NSPtr<NSImage> source = Load(Path("source.png"));
  ASSERT_TRUE(source);

  NSPtr<NSImage> canvas = NSPtr<NSImage>::adopt(NSImage::alloc()->initWithSize(NSMakeSize(4, 4)));
  EXPECT_FALSE(canvas->TIFFRepresentation());  // nothing drawn yet
  canvas->lockFocus();
  NSColor::colorWithSRGBRed(1, 0, 0, 1)->set();
  NSRectFill(NSMakeRect(0, 0, 2, 2));  // the bottom-left quarter
  // The source's top-left 2x2 pixels (y counts from the bottom) into the
  // canvas's top-right quarter, replacing what is there.
  source->drawInRect(NSMakeRect(2, 2, 2, 2), NSMakeRect(0, 6, 2, 2), NSCompositingOperationCopy, 1);
  // Half of the source's pixel 4,4 over the red quarter.
  source->drawInRect(NSMakeRect(0, 0, 1, 1), NSMakeRect(4, 3, 1, 1),
                     NSCompositingOperationSourceOver, 0.5);
  canvas->unlockFocus();
  // Drawing after unlockFocus goes elsewhere.
  NSRectFill(NSMakeRect(0, 0, 4, 4));

  const Pixels drawn = PixelsOf(canvas.get());
  ASSERT_EQ(4u, drawn.width);
  ASSERT_EQ(4u, drawn.height);
  const uint8_t red[4] = {255, 0, 0, 255};
  const uint8_t clear[4] = {0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(drawn.At(1, 2), red, 4));
  EXPECT_EQ(0, memcmp(drawn.At(0, 0), clear, 4));
  EXPECT_EQ(pattern.Region(0, 0, 2, 2), drawn.Region(2, 0, 2, 2));
  // Pixel 4,4 of the source (top-down row 4) is (4, 4, 80): half over red.
  const uint8_t* blended = drawn.At(0, 3);
  EXPECT_NEAR(130, blended[0], 1);
  EXPECT_NEAR(2, blended[1], 1);
  EXPECT_NEAR(40, blended[2], 1);
  EXPECT_EQ(255, blended[3]);

  // What was drawn into an image belongs to no view.
  bool seen = false;
  for (const macos_test::DrawRecord& record : macos_test::DrawRecords()) {
    if (record.image != source.get()) continue;
    seen = true;
    EXPECT_EQ(nullptr, record.view);
  }
  EXPECT_TRUE(seen);
}

TEST_F(ImageTest, BitmapsEncodeAsPngAndDataWritesFiles) {
  const Pixels pattern = image_test::Pattern(5, 3);
  ASSERT_TRUE(image_test::WritePng(Path("in.png"), pattern, 144));
  NSPtr<NSImage> image = Load(Path("in.png"));
  ASSERT_TRUE(image);
  NSPtr<NSBitmapImageRep> rep = NSBitmapImageRep::imageRepWithData(image->TIFFRepresentation().get());
  ASSERT_TRUE(rep);
  NSPtr<NSData> png = rep->representationUsingType(
      NSBitmapImageFileTypePNG,
      {{NSImageCompressionFactor, NSPtr<NSObject>(NSNumber::numberWithBool(NO))}});
  ASSERT_TRUE(png);
  EXPECT_FALSE(rep->representationUsingType(NSBitmapImageFileTypeGIF, {}));

  EXPECT_TRUE(png->writeToFile(Path("out.png"), NO));
  Pixels back;
  ASSERT_TRUE(image_test::ReadPng(Path("out.png"), &back));
  EXPECT_EQ(pattern, back);
  // Atomically: the whole file replaces the old one, nothing else is left.
  image_test::WriteBytes(Path("atomic.png"), "old");
  EXPECT_TRUE(png->writeToFile(Path("atomic.png"), YES));
  EXPECT_EQ(image_test::ReadBytes(Path("out.png")), image_test::ReadBytes(Path("atomic.png")));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(3u, files);
  EXPECT_FALSE(png->writeToFile(Path("no/such/folder/out.png"), NO));
  EXPECT_FALSE(png->writeToFile(Path("no/such/folder/out.png"), YES));
}

}  // namespace
