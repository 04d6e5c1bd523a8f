/*
 * Exercises the application object and the AppKit pieces around it: activation and hiding, the
 * Dock tile, termination and modal sessions, the text input context and a scripted input method,
 * attributed string runs, colours, cursors, named images, view conversions and autoresizing, and
 * backing scale. Each test runs in AppKitTest, so it must close or release every window and object
 * it creates before TearDown counts them. macos_test helpers both drive input (PressKey,
 * SetInputMethod) and expose what the library recorded (ActivationCount, ModalRecords,
 * TextInputCalls), which the assertions read. TextView is a view that turns each text input client
 * call into a log string.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "AppKitFixture.h"

namespace {

using ApplicationTest = AppKitTest;

// A view that is a text input client and writes down what it is told.
class TextView : public NSView, public NSTextInputClient {
 public:
  // Built with new and initWithFrame rather than alloc. The tests release it once, after adding it
  // to a superview, and the log must outlive it.
  static TextView* make(std::vector<std::string>* log) {
    auto* v = new TextView();
    v->initWithFrame(NSMakeRect(0, 0, 100, 100));
    v->log_ = log;
    return v;
  }
  BOOL acceptsFirstResponder() override { return YES; }
  // Hands every key to the input context, so the input method, built-in or scripted, chooses
  // between insertText and doCommandBySelector.
  void keyDown(NSEvent* event) override { inputContext()->handleEvent(event); }

  // Logs "insert <text> notfound" when the range is NSNotFound and " at" otherwise; a value that
  // is not an NSString logs "?". Inserting ends any marked text.
  void insertText(NSObject* string, NSRange range) override {
    auto* s = dynamic_cast<NSString*>(string);
    log_->push_back(std::string("insert ") + (s ? s->UTF8String() : "?") +
                    (range.location == NSNotFound ? " notfound" : " at"));
    marked_ = NO;
  }
  void doCommandBySelector(SEL selector) override {
    log_->push_back(std::string("command ") + sel_getName(selector));
  }
  // Logs the marked text and the selection start, for example "mark ` 1" for a one-character mark
  // with the cursor after it. Only NSAttributedString values are read.
  void setMarkedText(NSObject* string, NSRange selected, NSRange) override {
    auto* s = dynamic_cast<NSAttributedString*>(string);
    log_->push_back(std::string("mark ") + (s ? s->string()->UTF8String() : "?") + " " +
                    std::to_string(selected.location));
    marked_ = YES;
  }
  void unmarkText() override {
    log_->push_back("unmark");
    marked_ = NO;
  }
  NSRange selectedRange() override { return NSMakeRange(0, 0); }
  // An NSNotFound location reports that no marked range exists; the scripted input method checks
  // hasMarkedText instead.
  NSRange markedRange() override { return NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0); }
  BOOL hasMarkedText() override { return marked_; }
  NSPtr<NSAttributedString> attributedSubstringForProposedRange(NSRange, NSRangePointer) override {
    return nullptr;
  }
  std::vector<NSAttributedStringKey> validAttributesForMarkedText() override {
    return {NSUnderlineStyleAttributeName};
  }
  NSRect firstRectForCharacterRange(NSRange, NSRangePointer) override { return NSZeroRect; }
  NSUInteger characterIndexForPoint(NSPoint) override { return 0; }

 private:
  std::vector<std::string>* log_ = nullptr;
  BOOL marked_ = NO;
};

// Only explicit activate calls are counted; ResetAll restores the policy and zeroes the counter.
TEST_F(ApplicationTest, ActivationPolicyAndHiding) {
  EXPECT_EQ(NSApp, NSApplication::sharedApplication());
  EXPECT_EQ(NSApp->activationPolicy(), NSApplicationActivationPolicyRegular);
  EXPECT_TRUE(NSApp->setActivationPolicy(NSApplicationActivationPolicyAccessory));
  // 1 is the numeric value of the accessory policy just set.
  EXPECT_EQ(NSApp->activationPolicy(), 1);
  EXPECT_FALSE(NSApp->isActive());
  NSApp->activateIgnoringOtherApps(YES);
  // Activating again while already active still counts, which the expected count of 2 checks.
  NSApp->activateIgnoringOtherApps(YES);
  EXPECT_TRUE(NSApp->isActive());
  EXPECT_EQ(macos_test::ActivationCount(), 2);

  NSWindow* w = MakeWindow(kTitled);
  w->orderFront(nullptr);
  // Hiding deactivates the app and hides its visible window; unhiding brings both back without
  // adding an activation.
  NSApp->hide(nullptr);
  EXPECT_TRUE(NSApp->isHidden());
  EXPECT_FALSE(NSApp->isActive());
  EXPECT_FALSE(w->isVisible());
  NSApp->unhide(nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(NSApp->isActive());
  EXPECT_EQ(macos_test::ActivationCount(), 2);  // unhide is not a program activation

  NSRunningApplication* me = NSRunningApplication::currentApplication();
  NSApp->deactivate();
  // Activation through the running application is logged separately, with its options, from
  // NSApp's own count.
  EXPECT_TRUE(me->activateWithOptions(NSApplicationActivateIgnoringOtherApps));
  EXPECT_TRUE(me->isActive());
  EXPECT_EQ(macos_test::RunningApplicationActivations(),
            (std::vector<NSApplicationActivationOptions>{NSApplicationActivateIgnoringOtherApps}));
  EXPECT_EQ(me->processIdentifier(), getpid());

  // Resetting mid-test restores the default policy and clears the counters. The window is still
  // closed afterwards, so TearDown finds none.
  macos_test::ResetAll();
  EXPECT_EQ(NSApp->activationPolicy(), NSApplicationActivationPolicyRegular);
  EXPECT_EQ(macos_test::ActivationCount(), 0);
  w->close();
}

TEST_F(ApplicationTest, DockTileTerminateAndModal) {
  NSDockTile* tile = NSApp->dockTile();
  EXPECT_EQ(tile->badgeLabel(), nullptr);
  // A leading space is kept verbatim in the label.
  tile->setBadgeLabel(" 5");
  EXPECT_STREQ(tile->badgeLabel()->UTF8String(), " 5");
  // An empty label clears the badge back to nil instead of storing "".
  tile->setBadgeLabel("");
  EXPECT_EQ(tile->badgeLabel(), nullptr);
  NSView* badge = NSView::alloc()->init();
  tile->setContentView(badge);
  // Released right after setting: the tile's reference keeps the view alive for the checks below,
  // and setting nil drops it before the leak check.
  badge->release();
  EXPECT_EQ(tile->contentView(), badge);
  tile->display();
  EXPECT_EQ(macos_test::DockTileDisplayCount(), 1);
  tile->setContentView(nullptr);
  // The tile keeps its 128-point size after the content view is removed.
  EXPECT_EQ(tile->size().width, 128);

  NSImage* icon = NSImage::alloc()->initWithSize(NSMakeSize(512, 512));
  NSApp->setApplicationIconImage(icon);
  // As with the badge view, the application keeps the icon alive until nil replaces it.
  icon->release();
  EXPECT_EQ(NSApp->applicationIconImage(), icon);
  NSApp->setApplicationIconImage(nullptr);

  // terminate only counts here, so the test carries on running.
  NSApp->terminate(nullptr);
  EXPECT_EQ(macos_test::TerminateCount(), 1);

  NSWindow* panel = MakeWindow(kTitled);
  // runModalForWindow returns Continue at once instead of blocking. The session stays open, with
  // the panel as key window, until stopModalWithCode ends it and records the code.
  EXPECT_EQ(NSApp->runModalForWindow(panel), NSModalResponseContinue);
  EXPECT_EQ(NSApp->modalWindow(), panel);
  EXPECT_TRUE(panel->isKeyWindow());
  NSApp->stopModalWithCode(NSModalResponseOK);
  EXPECT_EQ(NSApp->modalWindow(), nullptr);
  auto modals = macos_test::ModalRecords();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].window, panel);
  EXPECT_TRUE(modals[0].ended);
  EXPECT_EQ(modals[0].code, NSModalResponseOK);
  panel->close();
}

TEST_F(ApplicationTest, TextInputContextFollowsTheKeyWindowsFirstResponder) {
  std::vector<std::string> log;
  NSWindow* w = MakeWindow(kTitled);
  TextView* text = TextView::make(&log);
  w->contentView()->addSubview(text);
  text->release();
  // Before the key window exists, and while the window itself is first responder, there is no
  // context. Only a first responder that is a text input client yields one.
  EXPECT_EQ(NSTextInputContext::currentInputContext(), nullptr);  // no key window
  w->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(NSTextInputContext::currentInputContext(), nullptr);  // the window is first responder
  w->makeFirstResponder(text);
  NSTextInputContext* context = NSTextInputContext::currentInputContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context, text->inputContext());
  EXPECT_EQ(context->client(), static_cast<NSTextInputClient*>(text));
  // A plain NSView has no context because it is not an NSTextInputClient.
  EXPECT_EQ(w->contentView()->inputContext(), nullptr);  // not a client

  context->deactivate();
  context->activate();
  context->discardMarkedText();
  context->invalidateCharacterCoordinates();
  // Every context call is recorded in order, together with the context it was made on.
  std::vector<std::string> methods;
  for (const auto& call : macos_test::TextInputCalls()) {
    EXPECT_EQ(call.context, context);
    methods.push_back(call.method);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"deactivate", "activate", "discardMarkedText",
                                               "invalidateCharacterCoordinates"}));

  // The built-in input method: text, commands, and keys it does not use.
  macos_test::PressKey(w, 0, "a");
  macos_test::PressKey(w, 0, "\xC3\xA9");  // é
  // Keys that the built-in method turns into commands: return becomes insertNewline: and the
  // left-arrow key becomes moveLeft:.
  macos_test::PressKey(w, 36, "\r");
  macos_test::PressKey(w, 123, "\xEF\x9C\x82");  // the left-arrow function key
  // Command-modified key downs and key ups are refused with NO and reach neither insertText nor
  // doCommandBySelector, as the final log shows.
  EXPECT_FALSE(context->handleEvent(
      macos_test::KeyEvent(NSEventTypeKeyDown, w, 0, "c", NSEventModifierFlagCommand).get()));
  EXPECT_FALSE(context->handleEvent(macos_test::KeyEvent(NSEventTypeKeyUp, w, 0, "c").get()));
  EXPECT_EQ(log, (std::vector<std::string>{"insert a notfound", "insert \xC3\xA9 notfound",
                                           "command insertNewline:", "command moveLeft:"}));
  w->close();
}

TEST_F(ApplicationTest, ScriptedInputMethodComposes) {
  std::vector<std::string> log;
  NSWindow* w = MakeWindow(kTitled);
  TextView* text = TextView::make(&log);
  w->contentView()->addSubview(text);
  text->release();
  w->makeKeyAndOrderFront(nullptr);
  w->makeFirstResponder(text);

  // A dead accent, then e: the first key marks, the second commits.
  macos_test::SetInputMethod([](NSTextInputContext* context, NSEvent* event) -> BOOL {
    NSTextInputClient* client = context->client();
    std::string typed = event->characters()->UTF8String();
    // The dead key marks an underlined ` with the selection at 1. A later key commits è only if
    // something is marked; otherwise it is swallowed, since the method returns YES either way.
    if (typed == "`") {
      NSPtr<NSString> accent = NSString::stringWithUTF8String("`");
      NSMutableAttributedString* marked = NSMutableAttributedString::alloc()->initWithString(accent.get());
      marked->addAttribute(NSUnderlineStyleAttributeName,
                           NSNumber::numberWithInt(NSUnderlineStyleSingle).get(), NSMakeRange(0, 1));
      client->setMarkedText(marked, NSMakeRange(1, 0), NSMakeRange(NSNotFound, 0));
      // Released after the call: TextView only logs the text and keeps no reference.
      marked->release();
    } else if (client->hasMarkedText()) {
      NSPtr<NSString> composed = NSString::stringWithUTF8String("\xC3\xA8");
      client->insertText(composed.get(), NSMakeRange(NSNotFound, 0));
    }
    return YES;
  });
  macos_test::PressKey(w, 50, "`");
  macos_test::PressKey(w, 14, "e");
  // Clearing the method restores the built-in one, so x is inserted directly.
  macos_test::SetInputMethod(nullptr);
  macos_test::PressKey(w, 0, "x");
  EXPECT_EQ(log, (std::vector<std::string>{"mark ` 1", "insert \xC3\xA8 notfound",
                                           "insert x notfound"}));
  w->close();
}

TEST_F(ApplicationTest, AttributedStringRuns) {
  NSPtr<NSString> text = NSString::stringWithUTF8String("abcdef");
  NSMutableAttributedString* s = NSMutableAttributedString::alloc()->initWithString(text.get());
  NSPtr<NSNumber> thick = NSNumber::numberWithInt(NSUnderlineStyleThick);
  s->addAttribute(NSUnderlineStyleAttributeName, thick.get(), NSMakeRange(1, 2));
  // NSUnderlineStyleThick is 2, so this equal value merges ranges 1–2 and 3 into the single run
  // 1..3 checked below.
  s->addAttribute(NSUnderlineStyleAttributeName, NSNumber::numberWithInt(2).get(),
                  NSMakeRange(3, 1));  // an equal value joins the run
  // The range 5..15 runs past the six characters and is clipped to the last one rather than
  // rejected.
  s->addAttribute(NSUnderlineColorAttributeName, NSColor::redColor().get(), NSMakeRange(5, 10));
  EXPECT_EQ(s->length(), 6u);

  NSRange range{};
  // Index 0 has no attributes, and its effective range is the unstyled run (0,1).
  NSAttributeDictionary none = s->attributesAtIndex(0, &range);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(NSEqualRanges(range, NSMakeRange(0, 1)));
  NSAttributeDictionary run = s->attributesAtIndex(2, &range);
  ASSERT_EQ(run.count(NSUnderlineStyleAttributeName), 1u);
  EXPECT_EQ(static_cast<NSNumber*>(run[NSUnderlineStyleAttributeName].get())->intValue(), 2);
  EXPECT_TRUE(NSEqualRanges(range, NSMakeRange(1, 3)));
  // The limit cuts the effective range.
  s->attributesAtIndex(2, &range, NSMakeRange(2, 10));
  EXPECT_TRUE(NSEqualRanges(range, NSMakeRange(2, 2)));
  NSObject* color = s->attribute(NSUnderlineColorAttributeName, 5, &range, NSMakeRange(0, 6));
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(static_cast<NSColor*>(color)->redComponent(), 1.0);
  EXPECT_TRUE(NSEqualRanges(range, NSMakeRange(5, 1)));
  // Index 6 equals the length and yields an empty dictionary instead of failing.
  EXPECT_TRUE(s->attributesAtIndex(6, &range).empty());  // past the end
  s->release();

  // Ranges count UTF-16 units: U+1F600 takes two.
  NSPtr<NSString> emoji = NSString::stringWithUTF8String("a\xF0\x9F\x98\x80");
  NSAttributedString* plain = NSAttributedString::alloc()->initWithString(emoji.get());
  EXPECT_EQ(plain->length(), 3u);
  // U+1F600 is stored as the pair D83D DE00 at indices 1 and 2; index 3 is past the end and reads
  // 0.
  EXPECT_EQ(plain->string()->characterAtIndex(1), 0xD83D);
  EXPECT_EQ(plain->string()->characterAtIndex(2), 0xDE00);
  EXPECT_EQ(plain->string()->characterAtIndex(3), 0);
  plain->release();
}

TEST_F(ApplicationTest, ColoursCursorsAndImages) {
  // Components outside 0..1 are clamped: blue 2.0 becomes 1.0 and alpha -1 becomes 0.
  NSPtr<NSColor> c = NSColor::colorWithCalibratedRed(1.0, 0.5, 2.0, -1);
  CGFloat r, g, b, a;
  c->getRed(&r, &g, &b, &a);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(g, 0.5);
  EXPECT_EQ(b, 1.0);  // clamped
  EXPECT_EQ(a, 0.0);
  // Converting to device RGB keeps the components; a pattern space name yields nil.
  NSPtr<NSColor> device = c->colorUsingColorSpaceName(NSDeviceRGBColorSpace);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->colorSpaceName(), NSDeviceRGBColorSpace);
  EXPECT_EQ(device->greenComponent(), 0.5);
  EXPECT_FALSE(c->colorUsingColorSpaceName("NSPatternColorSpace"));
  // Clear equals white 0 with alpha 0 but not opaque black, so equality includes alpha.
  EXPECT_TRUE(NSColor::clearColor()->isEqual(NSColor::colorWithWhite(0, 0).get()));
  EXPECT_FALSE(NSColor::clearColor()->isEqual(NSColor::blackColor().get()));

  EXPECT_EQ(NSCursor::currentCursor(), NSCursor::arrowCursor());
  // set replaces the current cursor, while push and pop save and restore it, so popping returns to
  // IBeam.
  NSCursor::IBeamCursor()->set();
  EXPECT_EQ(NSCursor::currentCursor(), NSCursor::IBeamCursor());
  EXPECT_EQ(macos_test::CursorName(NSCursor::currentCursor()), "IBeam");
  NSCursor::pointingHandCursor()->push();
  EXPECT_EQ(NSCursor::currentCursor(), NSCursor::pointingHandCursor());
  NSCursor::pointingHandCursor()->pop();
  EXPECT_EQ(NSCursor::currentCursor(), NSCursor::IBeamCursor());
  NSImage* picture = NSImage::alloc()->initWithSize(NSMakeSize(16, 16));
  NSCursor* custom = NSCursor::alloc()->initWithImage(picture, NSMakePoint(3, 4));
  picture->release();
  custom->set();
  // Still reachable as the current cursor, which keeps it alive past this release.
  custom->release();  // current, so still alive
  // Custom cursors report an empty name; the built-in ones are named.
  EXPECT_EQ(macos_test::CursorName(NSCursor::currentCursor()), "");
  EXPECT_EQ(NSCursor::currentCursor()->image()->size().width, 16);
  NSCursor::hide();
  EXPECT_TRUE(macos_test::CursorHidden());
  NSCursor::unhide();
  EXPECT_FALSE(macos_test::CursorHidden());

  NSImage* sized = NSImage::alloc()->initWithSize(NSMakeSize(18, 18));
  sized->setTemplate(YES);
  // The copy keeps the template flag and size, and the copy and the original are released
  // separately.
  NSImage* copy = sized->copy();
  EXPECT_TRUE(copy->isTemplate());
  EXPECT_EQ(copy->size().height, 18);
  copy->release();
  sized->release();
  // A missing file makes init return nil, so there is nothing to release.
  EXPECT_EQ(NSImage::alloc()->initWithContentsOfFile("/nonexistent/x.png"), nullptr);
}

TEST_F(ApplicationTest, NamedImagesComeFromTheMainBundleOnce) {
  // mkdtemp replaces the XXXXXX in place, so folder holds the real path afterwards.
  char folder[] = "/tmp/macos-image-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string resources = std::string(folder) + "/Resources";
  ASSERT_EQ(mkdir(resources.c_str(), 0755), 0);
  // The cache lives for the process: a fresh name each run.
  static int run = 0;
  // The static counter yields status1, status2 and so on when the test repeats in one process, so
  // the cache never returns an image from an earlier run.
  const std::string name = "status" + std::to_string(++run);
  {
    // A PNG header of a 36x20 image is all the size needs.
    std::ofstream png(resources + "/" + name + ".png", std::ios::binary);
    const unsigned char header[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                      'I',  'H', 'D', 'R', 0,    0,    0,    36,  0, 0, 0, 20};
    png.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  // Pointing the main bundle at the folder makes its Resources the place where imageNamed looks
  // for name.png.
  macos_test::SetMainBundlePath(folder);
  NSPtr<NSImage> status = NSImage::imageNamed(name);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size().width, 36);
  EXPECT_EQ(status->size().height, 20);
  EXPECT_EQ(status->name(), name);
  status->setSize(NSMakeSize(18, 18));
  // imageNamed hands back the cached object, so the setSize above is visible to every later
  // lookup.
  EXPECT_EQ(NSImage::imageNamed(name), status);  // the same object, changes kept
  EXPECT_EQ(NSImage::imageNamed(name)->size().width, 18);
  EXPECT_FALSE(NSImage::imageNamed("missing"));
  // The empty path undoes the override before the files are removed.
  macos_test::SetMainBundlePath("");
  std::remove((resources + "/" + name + ".png").c_str());
  rmdir(resources.c_str());
  rmdir(folder);
  // The cache keeps the image for the process.
  start_ += 1;
}

// a sits at (20,30) in root, so (5,5) in a is (25,35) in root and converts back the same way.
// Sizes do not change, because nothing scales.
TEST_F(ApplicationTest, ViewConversionsAndAutoresizing) {
  NSView* root = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 300, 200));
  NSView* a = NSView::alloc()->initWithFrame(NSMakeRect(20, 30, 100, 50));
  root->addSubview(a);
  a->release();
  EXPECT_EQ(a->convertPointToView(NSMakePoint(5, 5), root).x, 25);
  EXPECT_EQ(a->convertPointToView(NSMakePoint(5, 5), root).y, 35);
  EXPECT_EQ(root->convertPointToView(NSMakePoint(25, 35), a).y, 5);
  EXPECT_EQ(a->convertPointFromView(NSMakePoint(25, 35), root).x, 5);
  EXPECT_RECT(a->convertRectToView(a->bounds(), root), NSMakeRect(20, 30, 100, 50));
  EXPECT_EQ(a->convertSizeToView(NSMakeSize(3, 4), root).width, 3);

  // Right margin and height flexible: x stays, the width stays, the height
  // takes the whole change.
  a->setAutoresizingMask(NSViewMaxXMargin | NSViewHeightSizable);
  // Root grows by 60 in height (200 to 260), all given to a's height: 50 becomes 110, while x, y
  // and width stay.
  root->setFrameSize(NSMakeSize(400, 260));
  EXPECT_RECT(a->frame(), NSMakeRect(20, 30, 100, 110));
  // Width and both margins: shared by their lengths (20 : 100 : 280 of 400).
  a->setAutoresizingMask(NSViewMinXMargin | NSViewWidthSizable | NSViewMaxXMargin);
  // Root grows by 400 in width (400 to 800), split 20:100:280 among left margin, width and right
  // margin, so x doubles to 40 and the width to 200.
  root->setFrameSize(NSMakeSize(800, 260));
  EXPECT_RECT(a->frame(), NSMakeRect(40, 30, 200, 110));
  root->setAutoresizesSubviews(NO);
  // With autoresizing off, shrinking root leaves a's frame untouched.
  root->setFrameSize(NSMakeSize(100, 100));
  EXPECT_RECT(a->frame(), NSMakeRect(40, 30, 200, 110));

  // Recorded settings.
  a->setToolTip("hint");
  EXPECT_STREQ(a->toolTip()->UTF8String(), "hint");
  a->setToolTip("");
  EXPECT_EQ(a->toolTip(), nullptr);
  // Duplicates are dropped and the first occurrences keep their order; NSStringPboardType and
  // NSPasteboardTypeString stay as separate entries.
  a->registerForDraggedTypes({"org.example.dummy", NSStringPboardType, NSFilenamesPboardType,
                              NSStringPboardType, NSPasteboardTypeString});
  EXPECT_EQ(a->registeredDraggedTypes(),
            (std::vector<NSPasteboardType>{"org.example.dummy", NSStringPboardType,
                                           NSFilenamesPboardType, NSPasteboardTypeString}));
  a->unregisterDraggedTypes();
  EXPECT_TRUE(a->registeredDraggedTypes().empty());
  a->setWantsLayer(YES);
  EXPECT_TRUE(a->wantsLayer());
  // A view outside any window converts with scale 1.
  EXPECT_EQ(a->convertPointToBacking(NSMakePoint(2, 3)).x, 2);  // no window: scale 1
  root->release();
}

TEST_F(ApplicationTest, BackingConversionsUseTheWindowScale) {
  // Set before the window is made, so the window takes scale 2.
  macos_test::SetMainScreenBackingScaleFactor(2.0);
  NSWindow* w = MakeWindow(kTitled);
  NSView* v = w->contentView();
  // Backing rects are scaled without rounding: 800.6 x 600.2 becomes 1601.2 x 1200.4, hence
  // EXPECT_DOUBLE_EQ.
  NSRect backing = v->convertRectToBacking(NSMakeRect(0, 0, 800.6, 600.2));
  EXPECT_DOUBLE_EQ(backing.size.width, 1601.2);
  EXPECT_DOUBLE_EQ(backing.size.height, 1200.4);
  // Converting from backing divides by 2: 21 becomes 10.5.
  EXPECT_EQ(v->convertPointFromBacking(NSMakePoint(21, 4)).x, 10.5);
  w->release();
}

}  // namespace
