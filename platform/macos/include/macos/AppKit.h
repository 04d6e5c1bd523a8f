// Everything of the AppKit part of the macOS layer, and Foundation with it.
#pragma once

#include "macos/Foundation.h"
#include "macos/NSScreen.h"
#include "macos/NSView.h"
#include "macos/NSWorkspace.h"
