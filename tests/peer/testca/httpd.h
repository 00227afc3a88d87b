// The HTTP/1.0 side of the test CA: one POST per connection on 127.0.0.1,
// answered and closed; sizes and waits are bounded.
#pragma once

#include "tests/peer/testca/der.h"

#include <functional>
#include <string>

namespace testca {

inline constexpr std::size_t kMaxHeader = 8 * 1024;
inline constexpr std::size_t kMaxBody = 1024 * 1024;

// Answers a request body: true with the answer DER, or false with a reason
// sent back as a plain-text 400.
using Handler = std::function<bool(const Bytes &body, Bytes &answer, std::string &why)>;

struct ServeOptions {
  unsigned port = 0;         // 0: any free port
  long max_requests = 100;   // stop after this many connections
  long time_limit = 60;      // seconds; stop then in any case
};

// Listens, prints the port on stdout, serves until a limit is reached.
// Returns the process exit status.
int Serve(const ServeOptions &opt, const Handler &handler);

}  // namespace testca
