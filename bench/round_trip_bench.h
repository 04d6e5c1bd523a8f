// The page-to-native command round trip, with renderers in sub-processes,
// against the raw round trip of messages of the same size between the same
// two processes.
#ifndef PONTIS_BENCH_ROUND_TRIP_BENCH_H_
#define PONTIS_BENCH_ROUND_TRIP_BENCH_H_

#include <map>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace bench {

struct RoundTripOptions {
  // The program renderers are started from. Empty: this program, whose
  // renderer adds the raw echo to the shell's renderer application; the
  // echo runs only then.
  std::string helper;
  // Small batches, many of them: a median over many samples stays steady
  // on a busy machine, and the marks cost little against 20 round trips.
  int perBatch = 20;      // round trips between two marks
  int batches = 200;      // samples of each kind, split over the rounds
  int rounds = 5;         // the kinds take turns this many times
  std::vector<int> burstCounts = {1000, 10000, 100000};
  int bursts = 7;
};

struct RoundTripResult {
  std::string rendererExecutable;
  int rendererPid = 0;
  std::string windowPos;  // what GetWindowPos answers in this run

  // One at a time: one sample per batch, the batch's time divided by its
  // round trips.
  Series echoSequence;        // raw echo, "CallAyncMethod" Bench Echo shape
  Series commandSequence;     // page "CallAyncMethod" Bench Echo, host delegate
  Series windowEchoSequence;  // raw echo, "JSCommond" Window GetWindowPos shape
  Series windowSequence;      // page "JSCommond" Window GetWindowPos
  // Bursts by request count: one sample per burst, from before the first
  // request to after the last reply.
  std::map<int, Series> echoBursts;
  std::map<int, Series> commandBursts;
  std::map<int, Series> windowEchoBursts;
  std::map<int, Series> windowBursts;

  // Context switches of both processes (every thread) per round trip, one
  // at a time.
  double echoSwitches = 0;
  double commandSwitches = 0;

  int badReplies = 0;  // replies that were not [0, result]
  std::string error;   // empty when the run completed
};

// Starts the shell through the facade, opens a window on the benchmark page
// and runs every measure; shuts the shell down again.
RoundTripResult RunRoundTripBench(const RoundTripOptions& options);

}  // namespace bench

#endif  // PONTIS_BENCH_ROUND_TRIP_BENCH_H_
