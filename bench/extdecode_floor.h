// Extension values minted by libcrypto and OpenSSL's own decoding of them,
// for extdecode_bench (no libcrypto or toolkit types cross this header).
#pragma once

#include <vector>

namespace extbench {

using Bytes = std::vector<unsigned char>;

struct Values {
  Bytes san;  // subjectAltName: email, DNS, URI, IPs, RID, directoryName, otherName
  Bytes ian;  // issuerAltName: email, URI
  Bytes cdp;  // cRLDistributionPoints: fullName with cRLIssuer, relative name, URI only
};

bool Mint(Values *v);
// d2i of the three values and free; false when any fails.
bool OpensslDecode(const Values &v);

}  // namespace extbench
