/*
 * Intercepts the C library's rand and srand for the upload tests. While a ScriptedRand exists,
 * srand records each seed and rand replays the given draws. Otherwise both forward to the next
 * definitions found through dlsym(RTLD_NEXT). All state is kept under one mutex.
 */
#include "scripted_rand.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mutex;
bool g_scripted = false;
std::vector<int> g_draws;
size_t g_next = 0;
std::vector<unsigned> g_seeds;

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void srand(unsigned seed) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_scripted) {
      g_seeds.push_back(seed);
      return;
    }
  }
  static auto real = Next<void (*)(unsigned)>("srand");
  real(seed);
}

extern "C" int rand() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Draws repeat in a cycle: with draws {4, 9}, the calls return 4, 9, 4, 9. If the list is
    // empty, the call falls through to the library's rand even while scripted.
    if (g_scripted && !g_draws.empty()) return g_draws[g_next++ % g_draws.size()];
  }
  static auto real = Next<int (*)()>("rand");
  return real();
}

ScriptedRand::ScriptedRand(std::vector<int> draws) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_scripted = true;
  g_draws = std::move(draws);
  g_next = 0;
  g_seeds.clear();
}

ScriptedRand::~ScriptedRand() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_scripted = false;
}

const std::vector<unsigned>& ScriptedRand::seeds() const {
  return g_seeds;
}
