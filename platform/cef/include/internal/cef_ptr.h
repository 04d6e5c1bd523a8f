// Pointer vocabulary of the engine's interfaces: CefRefPtr (reference
// counted, from cef_base.h) and CefRawPtr, a plain non-owning pointer for
// objects the engine lends to a callback for the length of the call only.
#ifndef CEF_INCLUDE_INTERNAL_CEF_PTR_H_
#define CEF_INCLUDE_INTERNAL_CEF_PTR_H_

#include <memory>

template <class T>
using CefRawPtr = T*;

template <class T, class Deleter = std::default_delete<T>>
using CefOwnPtr = std::unique_ptr<T, Deleter>;

#endif  // CEF_INCLUDE_INTERNAL_CEF_PTR_H_
