// The cost of converting a page value for a message, against the script
// engine's own serialisation of it. Runs in this process on a page of its
// own; needs no engine start-up.
#ifndef PONTIS_BENCH_CONVERSION_BENCH_H_
#define PONTIS_BENCH_CONVERSION_BENCH_H_

#include <cstddef>
#include <string>

#include "bench_stats.h"

namespace bench {

struct ConversionResult {
  Series toList;
  Series stringify;
  size_t values = 0;     // values in the converted object, containers included
  size_t jsonBytes = 0;  // length of its JSON text
  std::string error;     // empty when both ran
};

// Measures objects of 200, 2,000 and 20,000 records (and of |records|, when
// another size), printing each size's figures and ratio; answers those of
// |records|. |samples| timings of each side (fewer for the large sizes).
ConversionResult RunConversionBench(int records, int samples);

}  // namespace bench

#endif  // PONTIS_BENCH_CONVERSION_BENCH_H_
