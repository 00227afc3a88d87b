// The two shared libraries as an RA application sees them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/loopback.h"
#include "tests/api/oracle.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::Der;
using thkq::test::LoopbackServer;
using thkq::test::OpensslBase64;
using thkq::test::OpensslUnBase64;
using thkq::test::RequestBytes;

// The full set of names either library may export. The export test checks one direction against
// it: a symbol outside the set fails, while a listed name that a library lacks passes unless it is
// one of the three the test asks for by name.
const std::set<std::string> kExports = {
    "THKQ_SetDebugLog",   "THKQ_InitSigner",    "THKQ_CleanupSigner", "THKQ_SetPassword",
    "THKQ_FreeName",      "THKQ_ExchangeMsg",   "THKQ_ExtractCert",   "THKQ_DecodeCert",
    "THKQ_EncodePKCSReq", "THKQ_EncodeGetCRL",  "THKQ_EncodeGetCert", "THKQ_DecodeCertRep",
    "THKQ_EncodeRevReq",  "THKQ_EncodePassThru"};

// Lists the names by running nm and splitting each output line at white space. A failed nm is
// recorded without stopping the test, so the caller still gets whatever names were parsed,
// possibly none.
std::set<std::string> DefinedDynamicSymbols(const std::string &lib) {
  auto nm = thkq::test::Run({"nm", "-D", "--defined-only", lib});
  EXPECT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (name.empty()) name = type;  // undefined-address forms have two fields
    // Cuts a symbol version off: "THKQ_FreeName@@V1" becomes "THKQ_FreeName". Without an '@', find
    // gives npos and the whole name is kept.
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(SharedLibrary, ExportsOnlyApiNames) {
  for (const char *lib : {THKQ_LIB_SW, THKQ_LIB_HW}) {
    SCOPED_TRACE(lib);
    auto names = DefinedDynamicSymbols(lib);
    for (const auto &name : names) EXPECT_TRUE(kExports.count(name)) << "exported: " << name;
    // The loop above would also pass on an empty set, so these names must be present.
    for (const char *built : {"THKQ_SetDebugLog", "THKQ_FreeName", "THKQ_ExchangeMsg"})
      EXPECT_TRUE(names.count(built)) << "missing: " << built;
    EXPECT_FALSE(names.count("THKQ_FlattenNamesAlloc"));
    EXPECT_FALSE(names.count("THKQ_ResurrectNamesAlloc"));
  }
}

// A plain C99 program against thkq.h, linked to each library, sets its own log
// function, exchanges a message with a loopback CA and frees the answer.
TEST(SharedLibrary, C99ProgramExchangesThroughEachLibrary) {
  for (const char *prog : {THKQ_C99_SW, THKQ_C99_HW}) {
    SCOPED_TRACE(prog);
    // The length is given because the body is binary: a five-byte SEQUENCE holding INTEGER 5, then
    // CR LF CR LF, nine bytes in all. The body thus ends with the same bytes that end an HTTP
    // header, and they must come back as data.
    std::string der = Der(200), body = std::string("0\x03\x02\x01\x05\r\n\r\n", 9);
    LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n" + body);
    std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/cgi-bin/pki";
    auto run = thkq::test::Run({prog, url, "-", "0", OpensslBase64(der)});
    ASSERT_EQ(run.status, 0) << run.err;
    // The program was given Base64 with mixed line ends, yet the server must see the raw DER
    // bytes.
    EXPECT_EQ(server.Request(), RequestBytes("/cgi-bin/pki", der));

    std::string want = "log level=4 line>0=1 path=1 reserved=null: TLS is not used: " + url +
                       " is sent as plain HTTP/1.0.\nstatus=0x0\n"
                       "operation=ReceiveEncryptedResponse\nencryptedText=";
    ASSERT_TRUE(run.out.starts_with(want)) << run.out;
    // The Base64 answer has line breaks of its own, so the end marker is searched from the back.
    // It is 9 characters long, so end + 9 equal to the output size proves that nothing follows it.
    size_t end = run.out.rfind("\nfreed=1\n");
    ASSERT_NE(end, std::string::npos) << run.out;
    EXPECT_EQ(end + 9, run.out.size());
    EXPECT_EQ(OpensslUnBase64(run.out.substr(want.size(), end - want.size())), body);
    // The log stream (stderr here) carries the transport trace.
    EXPECT_NE(run.err.find("Socket: host 127.0.0.1, port " + std::to_string(server.port()) +
                           ", status 0"),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
