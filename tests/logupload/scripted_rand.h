// The C library's generator as the uploader calls it. This test program
// defines rand and srand itself, so the uploader's calls come here: they go
// on to the library's own, except while a ScriptedRand lives, when srand
// only records its seed and rand answers the scripted draws in turn.
#ifndef PONTIS_TESTS_LOGUPLOAD_SCRIPTED_RAND_H_
#define PONTIS_TESTS_LOGUPLOAD_SCRIPTED_RAND_H_

#include <vector>

class ScriptedRand {
 public:
  explicit ScriptedRand(std::vector<int> draws);
  ~ScriptedRand();
  ScriptedRand(const ScriptedRand&) = delete;
  ScriptedRand& operator=(const ScriptedRand&) = delete;

  // The seeds given to srand meanwhile, in order.
  const std::vector<unsigned>& seeds() const;
};

#endif  // PONTIS_TESTS_LOGUPLOAD_SCRIPTED_RAND_H_
