// Reading a 4 MB answer with ReadSock against the floor: plain receives into
// a fresh buffer allocated once at the full size. Both read from a socket pair fed
// by a writer thread, so the ratio shows what the growing answer buffer
// costs on top of moving the bytes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "bench/ratio.h"
#include "common/sock.h"
#include "common/tmem.h"

namespace {

constexpr size_t kSize = 4 << 20;

const std::string &Answer() {
  static const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + std::string(kSize, 'x');
  return answer;
}

// Runs read(fd) while a thread writes the whole answer and closes its end.
template <class Read>
void Exchange(Read read) {
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd)) std::abort();
  std::thread writer([w = fd[1]] {
    const std::string &a = Answer();
    for (size_t off = 0; off < a.size();) {
      ssize_t n = write(w, a.data() + off, a.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(w);
  });
  read(fd[0]);
  writer.join();
  close(fd[0]);
}

void BM_ReadSock(benchmark::State &state) {
  for (auto _ : state) {
    Exchange([](int fd) {
      unsigned char *data = nullptr;
      unsigned len = 0;
      if (ReadSock(fd, &data, &len) != 0 || len != kSize) std::abort();
      T_free(data);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_PlainRecv(benchmark::State &state) {
  const size_t size = Answer().size();
  for (auto _ : state) {
    Exchange([size](int fd) {
      auto *buffer = static_cast<unsigned char *>(malloc(size));
      size_t used = 0;
      for (ssize_t n; buffer && (n = recv(fd, buffer + used, size - used, 0)) > 0;)
        used += static_cast<size_t>(n);
      if (used != size) std::abort();
      benchmark::DoNotOptimize(buffer[used - 1]);
      free(buffer);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_ReadSock)->Name("ReadSock4MB/Ours")->UseRealTime();
BENCHMARK(BM_PlainRecv)->Name("ReadSock4MB/PlainRecv")->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatio(argc, argv, "ReadSock4MB/Ours/real_time",
                             "ReadSock4MB/PlainRecv/real_time",
                             "ReadSock 4 MB answer: ours / plain receives = %.2f [unlike work: "
                             "the plain receives know the answer's size beforehand and read no "
                             "header; ours grows its buffer and reads the header]\n");
}
