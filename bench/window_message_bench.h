// A page's renderer under a steady stream of window messages ("Window"
// "sendWindowsMsg"), each of a different text, as a client page receives
// them all day: the renderer's resident size over minutes, against the size
// it had once the stream was under way.
#ifndef PONTIS_BENCH_WINDOW_MESSAGE_BENCH_H_
#define PONTIS_BENCH_WINDOW_MESSAGE_BENCH_H_

#include <string>

namespace bench {

struct WindowMessageOptions {
  std::string helper;  // the renderer program
  int seconds = 180;
  int perSecond = 1000;
  bool sameText = false;  // every message the same text, for comparison
};

// Runs the stream, prints the sizes; false when the run failed (the reason
// is printed).
bool RunWindowMessageBench(const WindowMessageOptions& options);

}  // namespace bench

#endif  // PONTIS_BENCH_WINDOW_MESSAGE_BENCH_H_
