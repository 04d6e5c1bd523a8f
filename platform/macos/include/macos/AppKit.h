// Everything of the AppKit part of the macOS layer, and Foundation with it.
#pragma once

#include "macos/CGEvent.h"
#include "macos/Foundation.h"
#include "macos/NSApplication.h"
#include "macos/NSButton.h"
#include "macos/NSColor.h"
#include "macos/NSCursor.h"
#include "macos/NSEvent.h"
#include "macos/NSImage.h"
#include "macos/NSPasteboard.h"
#include "macos/NSResponder.h"
#include "macos/NSScreen.h"
#include "macos/NSTextInputContext.h"
#include "macos/NSTrackingArea.h"
#include "macos/NSView.h"
#include "macos/NSWindow.h"
#include "macos/NSWorkspace.h"
