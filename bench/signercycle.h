// The signer's start and clean-up, as every export call without a context
// of its own does them, timed alone.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "include/thkq.h"

namespace bench {

inline void TimeSignerCycle(benchmark::State &state, const std::string &conf) {
  for (auto _ : state) {
    if (THKQ_InitSigner(conf.c_str(), nullptr) != 0) state.SkipWithError("signer start");
    THKQ_CleanupSigner(nullptr);
  }
}

}  // namespace bench
