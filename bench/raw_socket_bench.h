// The machine's limit for the round-trip benchmark: two processes exchange
// 64-byte messages over a socketpair, with nothing of this project in
// between. One message at a time (write, the peer reads and answers, read
// the answer), and pipelined bursts (every message written as soon as the
// socket takes it while the answers are read).
#ifndef PONTIS_BENCH_RAW_SOCKET_BENCH_H_
#define PONTIS_BENCH_RAW_SOCKET_BENCH_H_

#include <map>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace bench {

constexpr size_t kRawMessageSize = 64;

struct RawOptions {
  int perBatch = 20;  // round trips per sample, one at a time
  int batches = 200;
  std::vector<int> burstCounts = {1000, 10000, 100000};
  int bursts = 7;
};

struct RawResult {
  Series sequence;                // per round trip
  std::map<int, Series> bursts;   // by message count, one sample per burst
  std::string error;
};

// Forks the echoing peer, measures, and ends it. Run it before this process
// starts threads of its own.
RawResult RunRawSocketBench(const RawOptions& options);

}  // namespace bench

#endif  // PONTIS_BENCH_RAW_SOCKET_BENCH_H_
