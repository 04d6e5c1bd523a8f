/*
 * Converts a page value into a flat token record with a single call into a walk function that is
 * compiled once in the engine's internal context, then sets ValueWalk up to read that record. Run
 * takes the context's shared WalkBuffers, or fresh ones when an outer walk still holds them. It
 * fills the four-slot header with the root mode, depth limit, value budget and text budget, and
 * calls the walk. If the script outgrew the buffers, Run copies the record back out of the larger
 * arrays the script made. The texts come back as one engine string that is copied and held until
 * Release. Release hands the buffers back and resets every read position; it runs before each walk
 * and on every failure.
 */
#include "libcef/renderer/v8/v8_value_walk.h"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <cstdlib>

#include "libcef/renderer/v8/v8_engine.h"
#include "libcef/renderer/v8/v8_value_impl.h"

namespace cefv8 {

namespace {

// The walk itself, a function of the engine's internal context: its
// built-ins are out of the pages' reach, so a page that replaces
// Array.isArray or Date.prototype.getTime changes nothing here.
//
// walk(root, datePrototype, ops, numbers) records into the two typed arrays
// (see the header for the record). ops[0..3] carry the root mode, the depth
// limit, the value budget and the text budget in, and the end of the
// record, the count of numbers (and nothing, nothing) out. It answers the
// texts as one string, or [texts, ops, numbers] when it had to move to
// larger arrays, or null when the walk failed.
//
// A getter may convert another value while a walk runs; the inner walk keeps
// the outer one's state aside and puts it back.
const char kWalkSource[] = R"JS((function (isList) {
  'use strict';
  var isArray = Array.isArray;
  var isPrototypeOf = Object.prototype.isPrototypeOf;
  var timeOf = Date.prototype.getTime;
  var tagOf = Object.prototype.toString;
  var toStringTag = Symbol.toStringTag;
  var protoOf = Object.getPrototypeOf;
  var keysOf = Object.keys;
  var isView = ArrayBuffer.isView;
  var typedLength =
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Int8Array.prototype), 'length').get;
  var ownKeys = Reflect.ownKeys;
  var isEnumerable = Object.prototype.propertyIsEnumerable;
  var FAIL = {};
  var ops, nums, no, nn, text, values, units, maxDepth, dateProto, grown;

  function fail() { throw FAIL; }
  function room(k) {
    if (no + k > ops.length) {
      var bigger = new Int32Array(ops.length * 2 + k);
      bigger.set(ops);
      ops = bigger;
      grown = true;
    }
  }
  function number(x) {
    if (nn === nums.length) {
      var bigger = new Float64Array(nums.length * 2 + 1);
      bigger.set(nums);
      nums = bigger;
      grown = true;
    }
    nums[nn++] = x;
  }
  function str(s) {
    var n = s.length;
    if ((units -= n) < 0) fail();
    ops[no++] = n;
    text += s;
  }
  function isDate(x) {
    try { timeOf.call(x); return true; } catch (e) { return false; }
  }
  // A date that does not inherit from this context's Date.prototype (one of
  // another context, or one given another prototype), members or not. The
  // tag says Date for every such date unless a @@toStringTag on its chain
  // says otherwise; only then is the costly test made, which keeps plain
  // objects (whose tags the engine caches) cheap.
  function strayDate(x) {
    try {
      return (tagOf.call(x) === '[object Date]' || toStringTag in x) && isDate(x);
    } catch (e) {
      return false;
    }
  }
  // Whether the engine lists no name at all for |x|: nothing on its chain
  // has an enumerable name of its own. (for-in cannot tell: it skips a name
  // that a non-enumerable property nearer |x| hides.)
  function listsNothing(x) {
    for (var o = x; o !== null; o = protoOf(o)) {
      if (keysOf(o).length !== 0) return false;
    }
    return true;
  }
  function date(x) {
    var s;
    try { s = `${x}`; } catch (e) { s = ''; }
    ops[no++] = 6;
    str(s);
  }
  function value(x, d) {
    if (--values < 0) fail();
    room(3);
    switch (typeof x) {
      case 'number':
        if (x !== x) fail();
        ops[no++] = 4;
        number(x);
        return;
      case 'string':
        ops[no++] = 5;
        str(x);
        return;
      case 'boolean':
        ops[no++] = x ? 3 : 2;
        return;
      case 'object':
        if (x === null) {
          ops[no++] = 1;
          return;
        }
        break;
      case 'function':
        break;
      default:
        ops[no++] = 0;
        return;
    }
    // A Proxy of an array passes isArray but is read as the object it is
    // (isList, the engine's own test, tells them apart).
    if (isArray(x) && isList(x)) {
      array(x, d);
      return;
    }
    if (isPrototypeOf.call(dateProto, x) ? isDate(x) : strayDate(x)) {
      date(x);
      return;
    }
    if (d >= maxDepth) fail();
    members(x, d);
  }
  function array(x, d) {
    var n = x.length;
    if (n === 0) {
      ops[no++] = 7;
      ops[no++] = 0;
      return;
    }
    if (d >= maxDepth || n > values) fail();
    ops[no++] = 7;
    ops[no++] = n;
    for (var i = 0; i < n; ++i) {
      var y;
      try { y = x[i]; } catch (e) { y = undefined; }
      value(y, d + 1);
    }
  }
  // The names the engine lists for an object: its own enumerable ones, then
  // those of each prototype not listed yet. Unlike for-in, a name that a
  // non-enumerable property hides further down is still listed.
  function names(x) {
    var out = [], seen = new Set();
    for (var o = x; o !== null; o = protoOf(o)) {
      var own = ownKeys(o);
      for (var i = 0; i < own.length; ++i) {
        var k = own[i];
        if (typeof k === 'string' && !seen.has(k) && isEnumerable.call(o, k)) {
          seen.add(k);
          out.push(k);
        }
      }
    }
    return out;
  }
  function member(k, y, d) {
    var t = typeof y;
    if (t === 'undefined' || t === 'symbol' || t === 'bigint') return false;
    room(1);
    str(k);
    value(y, d + 1);
    return true;
  }
  function members(x, d) {
    // A typed array has a member for each element: one longer than what is
    // left fails before its names are made.
    if (isView(x)) {
      var n = 0;
      try { n = typedLength.call(x); } catch (e) {}
      if (n > values) fail();
    }
    ops[no++] = 8;
    var at = no++, m = 0, y, proto = protoOf(x);
    // The names are taken before any is read: a getter may change the
    // object, but not which of its names are read.
    var list = listsNothing(proto) ? keysOf(x) : names(x);
    for (var i = 0; i < list.length; ++i) {
      try { y = x[list[i]]; } catch (e) { continue; }
      if (member(list[i], y, d)) ++m;
    }
    ops[at] = m;
  }

  return function walk(root, proto, opsIn, numsIn) {
    var outer = ops === undefined ? null
        : [ops, nums, no, nn, text, values, units, maxDepth, dateProto, grown];
    ops = opsIn;
    nums = numsIn;
    no = 4;
    nn = 0;
    text = '';
    grown = false;
    maxDepth = ops[1];
    values = ops[2];
    units = ops[3];
    dateProto = proto;
    var result = null;
    try {
      if (ops[0] === 1) {
        if (maxDepth <= 0) fail();
        members(root, 0);
      } else {
        value(root, 0);
      }
      ops[1] = no;
      ops[2] = nn;
      result = grown ? [text, ops, nums] : text;
    } catch (e) {
      result = null;
    }
    if (outer) {
      ops = outer[0]; nums = outer[1]; no = outer[2]; nn = outer[3]; text = outer[4];
      values = outer[5]; units = outer[6]; maxDepth = outer[7]; dateProto = outer[8];
      grown = outer[9];
    } else {
      ops = undefined;
      nums = undefined;
      text = '';
      dateProto = undefined;
    }
    return result;
  };
}))JS";

// Slots at the start of the op array: the root mode and three limits going in, then the record end
// and number count coming out.
constexpr size_t kHeader = 4;
// First capacities: 16384 int32 ops (64 KiB) and 4096 doubles (32 KiB), allocated on a context's
// first walk and reused after that.
constexpr size_t kFirstOps = 1 << 14;
constexpr size_t kFirstNumbers = 1 << 12;
// Scratch space kept for the next walk; more is given back.
constexpr size_t kKeptOps = 1 << 22;
// Both kept limits come to 16 MiB: 4194304 ops at 4 bytes each and 2097152 numbers at 8 bytes
// each.
constexpr size_t kKeptNumbers = 1 << 21;

// isList(x): whether |x| is an array itself, not a Proxy of one.
JSValueRef IsList(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                  JSValueRef*) {
  // With no argument this answers false. JSValueIsArray is true only for a real array, so a Proxy
  // wrapping one fails here even though Array.isArray accepts it.
  return JSValueMakeBoolean(ctx, argc > 0 && JSValueIsArray(ctx, argv[0]));
}

JSObjectRef Walker() {
  // The lambda runs once per process. If it fails, the null result is cached, so every later Run
  // returns false without compiling again.
  static const JSObjectRef walker = [] {
    JSGlobalContextRef ctx = InternalContext();
    JSStringRef code = JSStringCreateWithUTF8CString(kWalkSource);
    // The source is a parenthesized function expression, so evaluating it yields the maker
    // function itself rather than calling it.
    JSValueRef maker = JSEvaluateScript(ctx, code, nullptr, nullptr, 1, nullptr);
    JSStringRelease(code);
    JSObjectRef maker_object = maker ? JSValueToObject(ctx, maker, nullptr) : nullptr;
    if (!maker_object || !JSObjectIsFunction(ctx, maker_object)) return JSObjectRef();
    // The native IsList becomes the maker's isList parameter, giving the script an array test that
    // a page cannot replace.
    JSValueRef is_list = JSObjectMakeFunctionWithCallback(ctx, nullptr, IsList);
    // Calling the maker returns the inner walk closure, which keeps its scratch variables between
    // calls.
    JSValueRef fn = JSObjectCallAsFunction(ctx, maker_object, nullptr, 1, &is_list, nullptr);
    if (!fn || !JSObjectIsFunction(ctx, JSValueToObject(ctx, fn, nullptr))) return JSObjectRef();
    // The protection is never removed, so the cached walker stays alive for as long as the static
    // refers to it.
    JSValueProtect(ctx, fn);
    return JSValueToObject(ctx, fn, nullptr);
  }();
  return walker;
}

// Deallocator handed to the typed array; it frees the calloc'd block when the engine collects the
// array.
void FreeBytes(void* bytes, void* /*context*/) {
  std::free(bytes);
}

// A typed array of |type| over |count| fresh native elements of |size|
// bytes, protected; null when it cannot be made.
JSObjectRef NativeArray(JSTypedArrayType type, size_t count, size_t size, void** data) {
  JSGlobalContextRef ctx = InternalContext();
  // calloc zeroes the block, so the header and record start from zero.
  void* bytes = std::calloc(count, size);
  if (!bytes) return nullptr;
  JSValueRef exception = nullptr;
  JSObjectRef array = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, type, bytes, count * size,
                                                            FreeBytes, nullptr, &exception);
  if (!array) {
    if (!exception) std::free(bytes);
    return nullptr;
  }
  // Protecting the array keeps the engine from collecting it while op_data or number_data still
  // point into its bytes. Ensure removes the protection when it replaces the array.
  JSValueProtect(ctx, array);
  *data = bytes;
  return array;
}

// Gives |array| (of |type|, over |data|) room for |count| elements at
// least, with a new native array when it has less.
template <typename T>
bool Ensure(JSTypedArrayType type, size_t count, JSObjectRef& array, T*& data,
            size_t& capacity) {
  // An array that is already large enough is reused as is; this never shrinks it. For example,
  // capacity 16384 with count 20000 makes a new array of exactly 20000 elements.
  if (array && capacity >= count) return true;
  void* bytes = nullptr;
  JSObjectRef made = NativeArray(type, count, sizeof(T), &bytes);
  if (!made) return false;
  // The old array is unprotected only after the new one exists, so a failed allocation leaves the
  // previous buffers fully usable.
  if (array) JSValueUnprotect(InternalContext(), array);
  array = made;
  data = static_cast<T*>(bytes);
  capacity = count;
  return true;
}

// Ops are ensured before numbers. If the numbers step fails, the op array may already be replaced,
// but it is still a valid protected array.
bool Ensure(WalkBuffers& b, size_t ops, size_t numbers) {
  return Ensure(kJSTypedArrayTypeInt32Array, ops, b.ops, b.op_data, b.op_capacity) &&
         Ensure(kJSTypedArrayTypeFloat64Array, numbers, b.numbers, b.number_data,
                b.number_capacity);
}

size_t Clamp(size_t n, size_t most) {
  return n < most ? n : most;
}

}  // namespace

ValueWalk::ValueWalk() = default;

ValueWalk::~ValueWalk() {
  Release();
}

// Because op_end_, number_end_ and text_end_ drop to zero, Next* calls after a failed Run return
// kAbsent, 0 and empty text and mark the walk broken.
void ValueWalk::Release() {
  if (text_ref_) {
    JSStringRelease(static_cast<JSStringRef>(text_ref_));
    text_ref_ = nullptr;
  }
  // Clearing busy lets the next walk in this context reuse the shared buffers instead of making
  // fresh ones.
  if (buffers_) buffers_->busy = false;
  buffers_.reset();
  ops_ = nullptr;
  numbers_ = nullptr;
  // text_chars_ is never null, so NextText can always return text_chars_ + text_end_ safely, even
  // when there is no text.
  text_chars_ = u"";
  op_ = op_end_ = number_ = number_end_ = text_ = text_end_ = 0;
  broken_ = false;
}

bool ValueWalk::Run(const CefRefPtr<CefV8Value>& value, Root root, const WalkLimits& limits) {
  Release();
  auto* impl = static_cast<CefV8ValueImpl*>(value.get());
  // Primitives and a negative depth are turned away before any buffer is touched.
  if (!impl || !impl->IsObject() || limits.max_depth < 0) return false;
  ContextState* state = impl->state();
  JSObjectRef walker = Walker();
  // The context's Date.prototype is how the walk tells same-context dates apart from stray ones,
  // so a walk cannot run without it.
  if (!walker || !state->date_prototype()) return false;

  // The context's buffers, unless a walk further out is reading them.
  std::shared_ptr<WalkBuffers> buffers = state->walk_buffers();
  if (!buffers) return false;
  // busy is still set when a getter converts a value while an outer ValueWalk is reading the
  // context buffers. The inner walk then gets private buffers so the outer record is not
  // overwritten.
  if (buffers->busy) buffers = std::make_shared<WalkBuffers>();
  if (!Ensure(*buffers, kFirstOps, kFirstNumbers)) return false;
  buffers->busy = true;
  buffers_ = buffers;

  int32_t* header = buffers->op_data;
  header[0] = root == Root::kObject ? 1 : 0;
  header[1] = limits.max_depth;
  // The header slots are int32, so budgets are capped at 0x7fffffff. The default max_values of 1
  // << 23 passes through unchanged; 0xffffffff becomes 0x7fffffff.
  header[2] = static_cast<int32_t>(Clamp(limits.max_values, 0x7fffffff));
  header[3] = static_cast<int32_t>(Clamp(limits.max_text, 0x7fffffff));

  JSGlobalContextRef ctx = InternalContext();
  JSValueRef args[4] = {impl->object(), state->date_prototype(), buffers->ops,
                        buffers->numbers};
  JSValueRef exception = nullptr;
  // A failed walk returns null, which is neither an object nor a string, so the next check rejects
  // it just like a thrown exception.
  JSValueRef result = JSObjectCallAsFunction(ctx, walker, nullptr, 4, args, &exception);
  if (exception || !result ||
      (!JSValueIsObject(ctx, result) && !JSValueIsString(ctx, result))) {
    Release();
    return false;
  }

  // The record's arrays and text stay alive until they are copied: making
  // the copy's buffers may collect, and the raw element pointers taken
  // below do not keep the arrays.
  ProtectedValues keep(ctx);
  // The result holds the text and any grown arrays; keeping it protected stops a collection from
  // freeing them while the raw pointers below are in use.
  keep.Add(result);
  JSValueRef texts = result;
  if (!JSValueIsString(ctx, result)) {
    // The walk outgrew the buffers and moved to arrays of its own: copy the
    // record over into buffers large enough (kept for the next walk up to a
    // point, fresh ones beyond).
    JSObjectRef list = JSValueToObject(ctx, result, nullptr);
    // The grown result has the shape [texts, ops, numbers], as the walk's return statement builds
    // it.
    texts = JSObjectGetPropertyAtIndex(ctx, list, 0, nullptr);
    JSValueRef op_value = JSObjectGetPropertyAtIndex(ctx, list, 1, nullptr);
    JSValueRef number_value = JSObjectGetPropertyAtIndex(ctx, list, 2, nullptr);
    if (!texts || !JSValueIsObject(ctx, op_value) || !JSValueIsObject(ctx, number_value)) {
      Release();
      return false;
    }
    JSObjectRef op_array = JSValueToObject(ctx, op_value, nullptr);
    JSObjectRef number_array = JSValueToObject(ctx, number_value, nullptr);
    const auto* ops =
        static_cast<const int32_t*>(JSObjectGetTypedArrayBytesPtr(ctx, op_array, nullptr));
    const auto* numbers =
        static_cast<const double*>(JSObjectGetTypedArrayBytesPtr(ctx, number_array, nullptr));
    const size_t op_length = JSObjectGetTypedArrayLength(ctx, op_array, nullptr);
    const size_t number_length = JSObjectGetTypedArrayLength(ctx, number_array, nullptr);
    // The header the script wrote (ops[1] = record end, ops[2] = number count) is checked against
    // the real array lengths before anything is copied, so the copies below stay in bounds.
    if (!ops || !numbers || op_length < kHeader || ops[1] < static_cast<int32_t>(kHeader) ||
        static_cast<size_t>(ops[1]) > op_length || ops[2] < 0 ||
        static_cast<size_t>(ops[2]) > number_length) {
      Release();
      return false;
    }
    const size_t op_count = static_cast<size_t>(ops[1]);
    const size_t number_count = static_cast<size_t>(ops[2]);
    // A record within the kept limits is copied into the context's buffers, which grow to fit. A
    // larger one, such as 5000000 ops, goes into fresh buffers that are dropped at Release, so the
    // context never holds more than 16 MiB of each.
    std::shared_ptr<WalkBuffers> target =
        op_count <= kKeptOps && number_count <= kKeptNumbers ? buffers
                                                             : std::make_shared<WalkBuffers>();
    // The +1 means the number array is never asked for zero elements, even when the walk recorded
    // no numbers.
    if (!Ensure(*target, op_count, number_count + 1)) {
      Release();
      return false;
    }
    std::copy(ops, ops + op_count, target->op_data);
    std::copy(numbers, numbers + number_count, target->number_data);
    // When fresh buffers took the record, busy moves to them and the context's own buffers become
    // free again.
    if (target != buffers) {
      buffers->busy = false;
      target->busy = true;
      buffers_ = target;
    }
  }
  const int32_t* ops = buffers_->op_data;
  const size_t op_capacity = buffers_->op_capacity;
  const double* numbers = buffers_->number_data;
  const size_t number_capacity = buffers_->number_capacity;

  // The text is copied into a JSStringRef owned by this walk and released in Release, so NextText
  // pointers stay valid until then.
  JSStringRef text = JSValueToStringCopy(ctx, texts, nullptr);
  if (!text) {
    Release();
    return false;
  }
  text_ref_ = text;
  text_end_ = JSStringGetLength(text);
  // An empty text keeps the u"" default instead of a character pointer for a zero-length string.
  if (text_end_) text_chars_ = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text));

  // In the non-grown case, the walk wrote the end and count into this same buffer and they have
  // not been checked yet. In the grown case they were copied across, so one check covers both
  // cases.
  const int32_t end = ops[1];
  const int32_t count = ops[2];
  if (end < static_cast<int32_t>(kHeader) || static_cast<size_t>(end) > op_capacity ||
      count < 0 || static_cast<size_t>(count) > number_capacity) {
    Release();
    return false;
  }
  ops_ = ops;
  // Reading starts after the four header slots.
  op_ = kHeader;
  op_end_ = static_cast<size_t>(end);
  numbers_ = numbers;
  number_end_ = static_cast<size_t>(count);
  return true;
}

}  // namespace cefv8
