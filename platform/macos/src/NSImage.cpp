#include "macos/NSImage.h"

#include <fstream>
#include <map>

#include "macos/NSBundle.h"
#include "macos/NSString.h"

namespace {

// Width and height from a PNG (IHDR) or GIF (logical screen) header; 0 by 0
// for other files.
NSSize ReadImageSize(const std::string& path, bool* readable) {
  std::ifstream in(path, std::ios::binary);
  *readable = static_cast<bool>(in);
  if (!in) return NSZeroSize;
  unsigned char h[24] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  std::streamsize n = in.gcount();
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 24 && std::equal(kPng, kPng + 8, h)) {
    auto be32 = [&](int at) {
      return (uint32_t(h[at]) << 24) | (uint32_t(h[at + 1]) << 16) | (uint32_t(h[at + 2]) << 8) |
             uint32_t(h[at + 3]);
    };
    return NSMakeSize(be32(16), be32(20));
  }
  if (n >= 10 && h[0] == 'G' && h[1] == 'I' && h[2] == 'F') {
    return NSMakeSize(h[6] | (h[7] << 8), h[8] | (h[9] << 8));
  }
  return NSZeroSize;
}

// The cache of named images; never freed, as Cocoa keeps named images.
std::map<std::string, NSImage*>& Named() {
  static auto* named = new std::map<std::string, NSImage*>();
  return *named;
}

}  // namespace

NSImage* NSImage::alloc() { return new NSImage(); }
NSImage::NSImage() = default;
NSImage::~NSImage() = default;

NSImage* NSImage::init() { return this; }

NSImage* NSImage::initWithSize(NSSize size) {
  size_ = size;
  return this;
}

NSImage* NSImage::initWithContentsOfFile(const std::string& path) {
  bool readable = false;
  NSSize size = ReadImageSize(path, &readable);
  if (!readable) {
    release();
    return nullptr;
  }
  size_ = size;
  return this;
}

NSPtr<NSImage> NSImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = Named().find(name);
  if (it != Named().end()) return NSPtr<NSImage>(it->second);
  static const char* const kTypes[] = {"", "png", "tiff", "icns", "jpg", "gif", "pdf"};
  for (const char* type : kTypes) {
    NSPtr<NSString> path = NSBundle::mainBundle()->pathForResource(name, type);
    if (!path) continue;
    NSImage* image = NSImage::alloc()->initWithContentsOfFile(path->UTF8String());
    if (!image) continue;
    image->name_ = name;
    Named()[name] = image;  // the cache's reference
    return NSPtr<NSImage>(image);
  }
  return nullptr;
}

NSSize NSImage::size() const { return size_; }
void NSImage::setSize(NSSize size) { size_ = size; }
BOOL NSImage::isTemplate() const { return template_; }
void NSImage::setTemplate(BOOL flag) { template_ = flag; }
const std::string& NSImage::name() const { return name_; }

NSImage* NSImage::copy() const {
  NSImage* c = NSImage::alloc()->initWithSize(size_);
  c->template_ = template_;
  c->cgImage_ = CGImageRetain(cgImage_);
  return c;
}

NSImage* NSImage::initWithCGImage(CGImageRef image, NSSize size) {
  CGImageRef old = cgImage_;
  cgImage_ = CGImageRetain(image);
  CGImageRelease(old);
  if (size.width == 0 && size.height == 0)
    size = NSMakeSize(CGImageGetWidth(image), CGImageGetHeight(image));
  size_ = size;
  return this;
}

CGImageRef NSImage::CGImage() const { return cgImage_; }

void NSImage::dealloc() {
  CGImageRelease(cgImage_);
  cgImage_ = nullptr;
  NSObject::dealloc();
}
