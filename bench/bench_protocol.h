// Names shared by the two halves of the round-trip benchmark.
//
// The page's commands and the raw echo carry the same lists. A command
// request from the page is [INT id, BOOL true, STRING module, STRING method,
// params...] and its reply "InvokeCallback" [INT id, INT 0, results...]. The
// echo sends the very same lists under names of the same length, without a
// script on either side:
//
//   page command                       raw echo (same size)
//   "CallAyncMethod" Bench Echo i      "EchoFromRender" Bench Echo i
//   "JSCommond" Window GetWindowPos    "EchoJSCmd" Window GetWindowPos
//   "InvokeCallback" id 0 result       "EchoToRenderer" id 0 result
//
// Either side marks the start and end of a batch with a one-way message
// that the browser timestamps: the page with "CallAyncMethod" Bench Mark
// (no callback, so no answer), the echo with "EchoMark".
#ifndef PONTIS_BENCH_BENCH_PROTOCOL_H_
#define PONTIS_BENCH_BENCH_PROTOCOL_H_

namespace bench {

// Browser to renderer: start a run of the raw echo. Arguments:
// "EchoSequence" [INT perBatch, INT batches, STRING shape]
// "EchoBurst"    [INT count, STRING shape]
constexpr char kEchoSequence[] = "EchoSequence";
constexpr char kEchoBurst[] = "EchoBurst";

// Renderer to browser: echo requests in the two command shapes.
constexpr char kEchoBenchRequest[] = "EchoFromRender";  // as "CallAyncMethod"
constexpr char kEchoWindowRequest[] = "EchoJSCmd";      // as "JSCommond"
// Browser to renderer: the echo's reply, as "InvokeCallback".
constexpr char kEchoReply[] = "EchoToRenderer";
// Renderer to browser: a batch boundary; the end of a run [INT bad replies].
constexpr char kEchoMark[] = "EchoMark";
constexpr char kEchoDone[] = "EchoDone";

// Which command a run imitates.
constexpr char kShapeBench[] = "bench";    // "CallAyncMethod" Bench Echo i
constexpr char kShapeWindow[] = "window";  // "JSCommond" Window GetWindowPos

}  // namespace bench

#endif  // PONTIS_BENCH_BENCH_PROTOCOL_H_
