// Uniform type identifiers: the system's names for kinds of data, and the
// MIME types and file-name extensions that map to them. The table holds the
// common document, image, audio, video and archive types; a tag outside it
// gets a dynamic identifier ("dyn." followed by the tag class and the tag,
// each character as two lower-case hex digits), which names that tag and
// nothing else, as on macOS. Any thread.
#pragma once

#include "macos/CoreFoundation.h"

extern const CFStringRef kUTTagClassMIMEType;          // "public.mime-type"
extern const CFStringRef kUTTagClassFilenameExtension;  // "public.filename-extension"

// A +1 identifier for the tag (MIME types are matched without case and
// without parameters such as "; charset=utf-8", extensions without case and
// without a leading dot). |conformingToUTI| is not used. NULL for a NULL
// or empty tag or an unknown tag class.
CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef inTagClass, CFStringRef inTag,
                                                  CFStringRef inConformingToUTI);
// A +1 preferred tag of the class for the identifier (the MIME type, or the
// first extension); NULL when the table has none.
CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef inUTI, CFStringRef inTagClass);
