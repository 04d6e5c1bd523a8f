/*
 * Tests the shell's view and system helpers through the macos_test hooks, which record opened URLs
 * and stand in for the main bundle path and the preferred languages. Each test sets a hook, calls
 * one pontis function, and checks the result. Tests that change a hook put it back at their end,
 * so later tests see the default state.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "macos/AppKit.h"
#include "macos/Testing.h"
#include "utils/ViewUtil.h"

namespace {

// The frame's origin is (5, 7), not zero, so the first test can show that getViewRect drops it.
NSPtr<NSView> View(double w, double h) {
  return NSPtr<NSView>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(5, 7, w, h)));
}

TEST(ViewUtilTest, ViewRectTruncatesTheFrameSizeAtOrigin) {
  NSPtr<NSView> view = View(1024.7, 768.2);
  // A 1024.7 by 768.2 frame gives 1024 by 768 at (0, 0), with fractions cut off; a null view gives
  // an empty rect.
  EXPECT_EQ(CefRect(0, 0, 1024, 768), pontis::getViewRect(view.get()));
  EXPECT_EQ(CefRect(0, 0, 0, 0), pontis::getViewRect(nullptr));
}

TEST(ViewUtilTest, ParentAndFirstChild) {
  NSPtr<NSView> parent = View(100, 100);
  NSPtr<NSView> a = View(1, 1);
  NSPtr<NSView> b = View(2, 2);
  EXPECT_EQ(nullptr, pontis::getChildWindow(parent.get()));
  EXPECT_EQ(nullptr, pontis::getParentWindow(parent.get()));
  parent->addSubview(a.get());
  parent->addSubview(b.get());
  // With a added before b, the first child is a.
  EXPECT_EQ(a.get(), pontis::getChildWindow(parent.get()));
  EXPECT_EQ(parent.get(), pontis::getParentWindow(b.get()));
  EXPECT_EQ(nullptr, pontis::getChildWindow(nullptr));
  EXPECT_EQ(nullptr, pontis::getParentWindow(nullptr));
}

TEST(ViewUtilTest, OpenURLUsesTheSystemBrowserAndEscapesWhenNeeded) {
  struct Case {
    std::string given;
    std::string opened;  // empty: nothing opened
  } cases[] = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"http://example.com/a b", "http://example.com/a%20b"},
      {"www.example.com/ä", "www.example.com/%C3%A4"},
      {"", ""},
      {std::string("bad\xff"), ""},
  };
  for (const Case& c : cases) {
    // Cleared before each case, so the list holds only this call's URLs.
    macos_test::ClearOpenedURLs();
    pontis::openURL(c.given);
    const auto opened = macos_test::OpenedURLs();
    if (c.opened.empty()) {
      EXPECT_TRUE(opened.empty()) << c.given;
      continue;
    }
    // ASSERT rather than EXPECT, so opened[0] is read only when exactly one URL was recorded.
    ASSERT_EQ(1u, opened.size()) << c.given;
    EXPECT_EQ(c.opened, opened[0].url) << c.given;
    EXPECT_EQ("com.apple.Safari", opened[0].bundleIdentifier);
    EXPECT_EQ(0x10000u, static_cast<unsigned>(opened[0].options));
  }
}

TEST(ViewUtilTest, ExtensionCodeComesFromTheMainBundle) {
  // mkdtemp fills in the XXXXXX in place, so folder then holds the real path used for cleanup.
  char folder[] = "/tmp/pontis-bundle-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string bundle = std::string(folder) + "/OrvantaRender.app";
  const std::string resources = bundle + "/Contents/Resources";
  ASSERT_EQ(0, system(("mkdir -p '" + resources + "'").c_str()));
  macos_test::SetMainBundlePath(bundle);

  EXPECT_EQ("", pontis::getJSExtensionCode());  // missing resource

  // The temporary stream closes at the end of the statement, so the bytes are flushed before the
  // read. The later write truncates the file.
  std::ofstream(resources + "/Pontis.js") << "var x = '\xc3\xa9';\n";
  EXPECT_EQ("var x = '\xc3\xa9';\n", pontis::getJSExtensionCode());

  std::ofstream(resources + "/Pontis.js") << "bad \xff\xfe text";
  EXPECT_EQ("", pontis::getJSExtensionCode());  // not UTF-8

  macos_test::SetMainBundlePath("");
  system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST(ViewUtilTest, PreferredLanguageIsTheFirstOne) {
  macos_test::SetPreferredLanguages({"de-CH", "en-US"});
  EXPECT_EQ("de-CH", pontis::getPreferredLanguage());
  macos_test::ResetPreferredLanguages();
}

}  // namespace
