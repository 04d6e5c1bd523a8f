// A page's renderer under a steady load, as a client page runs all day: its
// resident size over minutes, against the size it had once the load was
// under way. The loads: window messages ("Window" "sendWindowsMsg"), each of
// a different text; or code the page compiles itself, a distinct snippet
// each time, through eval or through new Function.
#ifndef PONTIS_BENCH_RENDERER_SIZE_BENCH_H_
#define PONTIS_BENCH_RENDERER_SIZE_BENCH_H_

#include <string>

namespace bench {

enum class RendererLoad { kWindowMessages, kEval, kNewFunction };

struct RendererSizeOptions {
  std::string helper;  // the renderer program
  RendererLoad load = RendererLoad::kWindowMessages;
  int seconds = 180;
  int perSecond = 1000;
  bool sameText = false;  // every message or snippet the same text, for comparison
};

// Runs the load, prints the sizes; false when the run failed (the reason
// is printed).
bool RunRendererSizeBench(const RendererSizeOptions& options);

}  // namespace bench

#endif  // PONTIS_BENCH_RENDERER_SIZE_BENCH_H_
