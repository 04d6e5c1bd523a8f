// Reading a whole page value in one pass of the script engine, for code that
// turns page values into message values and must not pay the engine's lock
// and a value object for every number and string of a large value.
//
// The walk runs inside the engine (one call) and leaves a flat record of
// what it met, which the caller reads in order with the Next* functions:
//
//   value   := kAbsent | kNull | kFalse | kTrue
//            | kNumber                    (NextNumber)
//            | kString | kDate            (NextText: the text; for a date
//                                          its String() form, "" when that
//                                          throws)
//            | kArray  count value*count  (NextCount; a hole, an element
//                                          whose getter throws and an
//                                          undefined element are kAbsent)
//            | kObject count (key value)*count
//                                         (NextCount, then NextText for
//                                          each key; members whose value is
//                                          undefined, a symbol or a big
//                                          integer, or whose getter throws,
//                                          are left out)
//
// It reads what script sees: arrays are the engine's own arrays (a Proxy,
// of an array too, is an object read through its traps), elements are read
// up to the length, members are the names the engine lists for the object
// (its own enumerable ones, then its prototypes'; unlike for-in, a
// prototype's name that a non-enumerable property hides is listed too) read
// with their getters, functions are objects. A date is an object with a date's internal time
// value, whatever its prototype and members.
//
// A walk fails (Run answers false, nothing is recorded) when it meets a NaN,
// a container deeper than the limit (a value that contains itself always
// does), or more values or text than the budget allows: the work is bounded
// whatever the page built, and a failing walk stops at once.
//
// Renderer thread only, like the values themselves. Private to the runtime
// and the code that converts page values.
#ifndef CEF_LIBCEF_RENDERER_V8_V8_VALUE_WALK_H_
#define CEF_LIBCEF_RENDERER_V8_V8_VALUE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "include/cef_v8.h"

namespace cefv8 {

struct WalkLimits {
  // Containers that may enclose one another, the outermost included. An
  // empty array and a date are no container; every object is one.
  int max_depth = 64;
  // Values met (elements, member values and the value itself); an array
  // longer than what is left fails before its elements are read.
  uint32_t max_values = 1u << 23;
  // UTF-16 units of strings, keys and date texts together.
  uint32_t max_text = 1u << 26;
};

struct WalkBuffers;

class ValueWalk {
 public:
  enum Token : int32_t {
    kAbsent = 0,
    kNull = 1,
    kFalse = 2,
    kTrue = 3,
    kNumber = 4,
    kString = 5,
    kDate = 6,
    kArray = 7,
    kObject = 8,
  };
  // How the value itself is read: as any value, or as an object whatever it
  // is (an array then gives its index members, a date its members).
  enum class Root { kValue, kObject };

  ValueWalk();
  ~ValueWalk();
  ValueWalk(const ValueWalk&) = delete;
  ValueWalk& operator=(const ValueWalk&) = delete;

  // Walks |value|, which must be an object of a live context (an array, a
  // date, a function or any other object). False when it is not or when
  // the walk fails.
  bool Run(const CefRefPtr<CefV8Value>& value, Root root, const WalkLimits& limits);

  // The record, in order. Reading past its end gives kAbsent, 0 and empty
  // texts and marks the walk as broken.
  Token NextToken() {
    if (op_ < op_end_) return static_cast<Token>(ops_[op_++]);
    broken_ = true;
    return kAbsent;
  }
  uint32_t NextCount() {
    if (op_ < op_end_ && ops_[op_] >= 0) return static_cast<uint32_t>(ops_[op_++]);
    broken_ = true;
    return 0;
  }
  double NextNumber() {
    if (number_ < number_end_) return numbers_[number_++];
    broken_ = true;
    return 0;
  }
  // The next text, |length| UTF-16 units at the returned address (valid
  // while this walk lives).
  const char16_t* NextText(size_t& length) {
    const uint32_t n = NextCount();
    if (n > text_end_ - text_) {
      broken_ = true;
      length = 0;
      return text_chars_ + text_end_;
    }
    const char16_t* at = text_chars_ + text_;
    text_ += n;
    length = n;
    return at;
  }
  // A generous guess of the bytes the unread rest of the record takes in a
  // message, to reserve room up front.
  size_t SizeHint() const {
    return (op_end_ - op_) * 2 + (number_end_ - number_) * 9 + (text_end_ - text_) + 16;
  }
  // Whether everything recorded was read exactly and nothing was missing.
  bool ReadWhole() const {
    return !broken_ && op_ == op_end_ && number_ == number_end_ && text_ == text_end_;
  }

 private:
  void Release();

  // The context's buffers, or buffers of its own for a walk that runs
  // inside another one (a getter that converts a value).
  std::shared_ptr<WalkBuffers> buffers_;
  void* text_ref_ = nullptr;  // the engine's string the texts live in

  const int32_t* ops_ = nullptr;
  size_t op_ = 0;
  size_t op_end_ = 0;
  const double* numbers_ = nullptr;
  size_t number_ = 0;
  size_t number_end_ = 0;
  const char16_t* text_chars_ = u"";
  size_t text_ = 0;
  size_t text_end_ = 0;
  bool broken_ = false;
};

}  // namespace cefv8

#endif  // CEF_LIBCEF_RENDERER_V8_V8_VALUE_WALK_H_
