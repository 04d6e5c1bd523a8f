/*
 * Checks the NSScreen list that macos_test controls. By default there is one main screen, 1440 by
 * 900, with a visible frame 877 high and a scale factor of 1. Overrides change that same main
 * object in place, and in the screen list the main screen comes first. The fixture resets the
 * screens before and after each test, so overrides never carry over into the next test. Screen
 * objects count as live objects, so dropping screens lowers the live count.
 */
#include <gtest/gtest.h>

#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace {

class NSScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { macos_test::ResetScreens(); }
  void TearDown() override { macos_test::ResetScreens(); }
};

TEST_F(NSScreenTest, DefaultsToOneLaptopSizedScreen) {
  NSScreen* main = NSScreen::mainScreen();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(NSEqualRects(main->frame(), NSMakeRect(0, 0, 1440, 900)));
  EXPECT_TRUE(NSEqualRects(main->visibleFrame(), NSMakeRect(0, 0, 1440, 877)));
  EXPECT_EQ(main->backingScaleFactor(), 1.0);
  EXPECT_EQ(NSScreen::screens(), (std::vector<NSScreen*>{main}));
}

TEST_F(NSScreenTest, OverridesChangeTheSameObject) {
  NSScreen* main = NSScreen::mainScreen();
  // The visible frame is given on its own, separately from the frame, so the override doesn't
  // derive it from the frame.
  macos_test::SetMainScreen(NSMakeRect(0, 0, 2560, 1440), NSMakeRect(0, 70, 2560, 1345));
  macos_test::SetMainScreenBackingScaleFactor(2.0);
  EXPECT_EQ(NSScreen::mainScreen(), main);
  EXPECT_TRUE(NSEqualRects(main->frame(), NSMakeRect(0, 0, 2560, 1440)));
  EXPECT_TRUE(NSEqualRects(main->visibleFrame(), NSMakeRect(0, 70, 2560, 1345)));
  EXPECT_EQ(main->backingScaleFactor(), 2.0);

  // Resetting restores the defaults on the same object rather than making a new main screen.
  macos_test::ResetScreens();
  EXPECT_EQ(NSScreen::mainScreen(), main);
  EXPECT_TRUE(NSEqualRects(main->frame(), NSMakeRect(0, 0, 1440, 900)));
  EXPECT_EQ(main->backingScaleFactor(), 1.0);
}

TEST_F(NSScreenTest, ScreenListKeepsMainFirstAndReleasesDropped) {
  long start = macos_test::LiveObjectCount();
  NSScreen* main = NSScreen::mainScreen();
  macos_test::SetScreens({{NSMakeRect(0, 0, 1920, 1080), NSMakeRect(0, 0, 1920, 1057), 1.0},
                          {NSMakeRect(1920, 0, 1280, 1024), NSMakeRect(1920, 0, 1280, 1024), 2.0}});
  std::vector<NSScreen*> screens = NSScreen::screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], main);
  EXPECT_EQ(NSScreen::mainScreen(), main);
  EXPECT_TRUE(NSEqualRects(screens[1]->frame(), NSMakeRect(1920, 0, 1280, 1024)));
  EXPECT_EQ(screens[1]->backingScaleFactor(), 2.0);
  // Only the added second screen is a new object; the main screen already existed when start was
  // taken.
  EXPECT_EQ(macos_test::LiveObjectCount(), start + 1);

  macos_test::SetScreens({});
  EXPECT_EQ(NSScreen::mainScreen(), nullptr);
  EXPECT_TRUE(NSScreen::screens().empty());
  // An empty list releases both screens, the main one included, so the count ends one below where
  // the test started.
  EXPECT_EQ(macos_test::LiveObjectCount(), start - 1);

  // Setting the main screen's frames brings a screen back.
  macos_test::SetMainScreen(NSMakeRect(0, 0, 800, 600), NSMakeRect(0, 0, 800, 577));
  ASSERT_NE(NSScreen::mainScreen(), nullptr);
  EXPECT_TRUE(NSEqualRects(NSScreen::mainScreen()->frame(), NSMakeRect(0, 0, 800, 600)));
}

}  // namespace
