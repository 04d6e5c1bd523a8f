// The client:// round trip: a page's synchronous request for a native
// service's answer, served through the shell's scheme handler, against the
// same request served by a bare handler that answers the same bytes at once.
#ifndef PONTIS_BENCH_SCHEME_BENCH_H_
#define PONTIS_BENCH_SCHEME_BENCH_H_

#include <string>

namespace bench {

// Starts the shell with renderers from |helper|, measures and prints the
// figures; false when the run failed (the reason is printed).
bool RunSchemeBench(const std::string& helper, bool quick);

}  // namespace bench

#endif  // PONTIS_BENCH_SCHEME_BENCH_H_
