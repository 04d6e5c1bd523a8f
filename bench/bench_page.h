// The page that drives the command side of the round-trip benchmark. It is
// loaded under a trusted address of the application, so that the extension
// serves it as it serves the application's own pages.
#ifndef PONTIS_BENCH_BENCH_PAGE_H_
#define PONTIS_BENCH_BENCH_PAGE_H_

namespace bench {

// bench.sequence(shape, perBatch, batches): one command at a time, each
// sent from the previous one's callback; a mark after every perBatch
// replies. bench.burst(shape, count): count commands at once, a mark before
// the first and after the last reply. Both end with "Done" and the number
// of replies that were not the expected answer.
constexpr char kBenchPage[] = R"HTML(<!DOCTYPE html>
<html><head><title>bridge benchmark</title></head><body>
<script>
var bench = (function () {
  var P = window.Pontis;
  function mark() { P.CallAyncMethod("Bench", "Mark"); }
  function done(bad) { P.CallAyncMethod("Bench", "Done", bad); }
  function call(shape, i, callback) {
    if (shape === "window") P.JSCommond("Window", "GetWindowPos", callback);
    else P.CallAyncMethod("Bench", "Echo", i, callback);
  }
  // "GetWindowPos" is not in the window command table: it answers [5]
  // (unknown method) after the whole dispatch; the echo answers [0, result].
  function good(shape, reply) {
    return shape === "window" ? reply.length === 1 && reply[0] === 5
                              : reply.length === 2 && reply[0] === 0;
  }
  return {
    sequence: function (shape, perBatch, batches) {
      var total = perBatch * batches, answered = 0, bad = 0;
      function next(reply) {
        if (!good(shape, reply)) ++bad;
        ++answered;
        if (answered % perBatch === 0) mark();
        if (answered < total) call(shape, answered, next);
        else done(bad);
      }
      mark();
      call(shape, 0, next);
    },
    burst: function (shape, count) {
      var answered = 0, bad = 0;
      function back(reply) {
        if (!good(shape, reply)) ++bad;
        if (++answered === count) { mark(); done(bad); }
      }
      mark();
      for (var i = 0; i < count; ++i) call(shape, i, back);
    }
  };
})();
Pontis.CallAyncMethod("Bench", "Ready");
</script>
</body></html>
)HTML";

}  // namespace bench

#endif  // PONTIS_BENCH_BENCH_PAGE_H_
