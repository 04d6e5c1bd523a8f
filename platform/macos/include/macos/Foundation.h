// Everything of the Foundation part of the macOS layer.
#pragma once

#include "macos/NSAttributedString.h"
#include "macos/NSBundle.h"
#include "macos/NSData.h"
#include "macos/NSError.h"
#include "macos/NSFileManager.h"
#include "macos/NSGeometry.h"
#include "macos/NSLocale.h"
#include "macos/NSNotification.h"
#include "macos/NSNumber.h"
#include "macos/NSObjCRuntime.h"
#include "macos/NSObject.h"
#include "macos/NSRange.h"
#include "macos/NSString.h"
#include "macos/NSURL.h"
