// A libFuzzer stand-in for the sanitizer test build (compilers without
// libFuzzer): runs a harness over every file of the folders and files it is
// given, in name order, then over inputs mutated from them with a fixed
// random seed until the time given by -seconds=N runs out (default 2).
// A sanitizer report or a failed check ends the process; the input that did
// it is written to -crash=PATH (default crash-input) first.
// Usage: harness [-seconds=N] [-crash=PATH] [folder or file ...]
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

using Bytes = std::vector<uint8_t>;

// The input being run, for the death callback.
const Bytes *g_current = nullptr;
std::string g_crashPath = "crash-input";

void SaveCurrent() {
  if (!g_current) return;
  if (FILE *f = std::fopen(g_crashPath.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "input written to %s (%zu bytes)\n", g_crashPath.c_str(),
                 g_current->size());
  }
}

void Run(const Bytes &input) {
  g_current = &input;
  // A copy of exactly the input's size, so a read past its end is caught.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(input.size() ? input.size() : 1));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  std::free(copy);
  g_current = nullptr;
}

Bytes ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file under the arguments, each folder's files in name order.
std::vector<std::filesystem::path> InputFiles(const std::vector<std::string> &args) {
  std::vector<std::filesystem::path> out;
  for (const std::string &arg : args) {
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto &e : std::filesystem::recursive_directory_iterator(arg, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      out.insert(out.end(), files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(arg, ec)) {
      out.emplace_back(arg);
    } else {
      std::fprintf(stderr, "no such input: %s\n", arg.c_str());
      std::exit(2);
    }
  }
  return out;
}

// One to four edits of a seed: byte changes, inserts, cuts, copies within
// it, or a splice with another seed.
Bytes Mutate(const std::vector<Bytes> &seeds, std::mt19937 &rng) {
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  Bytes b = seeds.empty() ? Bytes() : seeds[pick(seeds.size())];
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x30, 0x02, 0x04, 0x06};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 6) {
      case 0:
        if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!b.empty()) b[pick(b.size())] = kInteresting[pick(sizeof kInteresting)];
        break;
      case 2:
        b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), static_cast<uint8_t>(rng()));
        break;
      case 3:
        if (!b.empty()) {
          const size_t at = pick(b.size());
          const size_t n = 1 + pick(std::min<size_t>(b.size() - at, 64));
          b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        }
        break;
      case 4:
        if (!b.empty() && b.size() < (1u << 20)) {
          const size_t from = pick(b.size());
          const size_t n = 1 + pick(std::min<size_t>(b.size() - from, 64));
          const Bytes part(b.begin() + static_cast<long>(from),
                           b.begin() + static_cast<long>(from + n));
          b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), part.begin(), part.end());
        }
        break;
      default:
        if (!seeds.empty()) {
          const Bytes &other = seeds[pick(seeds.size())];
          const size_t keep = pick(b.size() + 1), from = pick(other.size() + 1);
          b.resize(keep);
          b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
        }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = 2;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 9);
    } else if (arg.rfind("-crash=", 0) == 0) {
      g_crashPath = arg.substr(7);
    } else if (!arg.empty() && arg[0] != '-') {
      inputs.push_back(arg);
    }
  }
  __sanitizer_set_death_callback(SaveCurrent);
  // A harness may write seeds of its own into the first folder here.
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Bytes> seeds;
  Run(Bytes());
  for (const auto &path : InputFiles(inputs)) {
    seeds.push_back(ReadFile(path));
    Run(seeds.back());
  }
  const size_t seedRuns = seeds.size() + 1;
  std::mt19937 rng(20240601);
  size_t mutated = 0;
  const auto until = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 16; ++i, ++mutated) Run(Mutate(seeds, rng));
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu seed inputs and %zu mutated ones in %.1f s\n", seedRuns, mutated, took);
  return 0;
}
