// Pasteboard type names, as views register them for drops.
#pragma once

#include <string>

typedef std::string NSPasteboardType;

inline const NSPasteboardType NSPasteboardTypeString = "public.utf8-plain-text";
inline const NSPasteboardType NSPasteboardTypeFileURL = "public.file-url";
inline const NSPasteboardType NSPasteboardTypeURL = "public.url";
inline const NSPasteboardType NSPasteboardTypePNG = "public.png";
inline const NSPasteboardType NSPasteboardTypeTIFF = "public.tiff";
inline const NSPasteboardType NSPasteboardTypeHTML = "public.html";
// The older names.
inline const NSPasteboardType NSStringPboardType = "NSStringPboardType";
inline const NSPasteboardType NSFilenamesPboardType = "NSFilenamesPboardType";
inline const NSPasteboardType NSURLPboardType = "Apple URL pasteboard type";
