/*
 * Runs the test CA as a child process and prepares the files and certificates used around it. The
 * TestCa constructor spawns the program, reads its port from standard output and keeps the pipe of
 * its standard error for Log. Wait and the destructor share pid_, which turns -1 once the child is
 * reaped. SignerFiles copies fixtures into a folder of its own and writes configurations there.
 */
#include "tests/support/testca.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace thkq::test {

TestCa::TestCa(const std::vector<std::string> &extra) {
  std::vector<std::string> args{THKQ_TESTCA_PATH,   "--ca-cert",    FixturePath("ca.cert.pem"),
                                "--ca-key",         FixturePath("ca.key.pem"),
                                "--admin-cert",     FixturePath("admin.cert.pem"),
                                "--admin-key",      FixturePath("admin.key.pem"),
                                "--ra-cert",        FixturePath("ra.cert.pem"),
                                "--time-limit",     "30"};
  args.insert(args.end(), extra.begin(), extra.end());
  // argv points into the strings of args, so args must stay unchanged until the spawn.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Without these closes the parent itself would hold the write ends open, and reads would never
  // see the end of the child's output.
  close(out[1]);
  close(err[1]);
  err_fd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    ADD_FAILURE() << "cannot start " << THKQ_TESTCA_PATH;
    return;
  }
  // The first line of its output is the port it listens on.
  std::string line;
  char c;
  // The 10 seconds apply to each byte, not to the whole line. If nothing arrives before the
  // timeout or the end of output, the port is 0.
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  port_ = line.empty() ? 0 : std::atoi(line.c_str());
}

TestCa::~TestCa() {
  // Wait(0) looks once without sleeping and reaps a child that has ended. One still running is
  // terminated and then waited for, so that no zombie stays. The pid_ check matters: kill on -1
  // would signal every process it may.
  if (pid_ > 0 && Wait(0) == -1) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) close(err_fd_);
}

std::string TestCa::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/crs";
}

int TestCa::Wait(int seconds) {
  // Looks every 50 ms: Wait(2) checks up to 41 times with 40 sleeps between. Once a status was
  // returned pid_ is -1, and later calls return -1 at once.
  for (int i = 0; pid_ > 0 && i <= seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (i < seconds * 20) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::string TestCa::Log() {
  std::string all;
  char buf[4096];
  pollfd p{err_fd_, POLLIN, 0};
  ssize_t n;
  while (err_fd_ >= 0 && poll(&p, 1, 200) > 0 && (n = read(err_fd_, buf, sizeof buf)) > 0)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

SignerFiles::SignerFiles() {
  for (const char *name : {"ra.cert.der", "admin.cert.der", "ca.cert.der", "root.cert.der",
                           "ra.key.p8.der"})
    std::filesystem::copy_file(FixturePath(name), dir_.file(name));
  password_ = ReadFile(FixturePath("ra.key.pass"));
}

SignerFiles::Lines SignerFiles::SoftwareLines() const {
  return {{"certfile", ra()},   {"encCert", admin()},    {"caCert", ca()},
          {"rootCert", root()}, {"keyfile", keyFile()}, {"password", password_}};
}

SignerFiles::Lines SignerFiles::HsmLines(int slot, const std::string &pin) const {
  return {{"slot", std::to_string(slot)}, {"certfile", ra()},   {"encCert", admin()},
          {"caCert", ca()},               {"rootCert", root()}, {"password", pin}};
}

std::string SignerFiles::WriteConfig(const std::string &name, Lines lines,
                                     const Lines &changes) const {
  // lines is a copy, so the caller's list stays as it was. A key not there yet is appended, as
  // "slot" would be to SoftwareLines; empty values are dropped only when the text is built.
  for (const auto &[key, value] : changes) {
    bool found = false;
    for (auto &line : lines)
      if (line.first == key) {
        line.second = value;
        found = true;
      }
    if (!found) lines.emplace_back(key, value);
  }
  std::string text;
  for (const auto &[key, value] : lines)
    if (!value.empty()) text += key + " " + value + "\n";
  std::string path = dir_.file(name);
  WriteFile(path, text);
  return path;
}

// Makes a request from the old certificate, signed with its own key, then has the issuer sign that
// request with the new serial and end. serialHex comes without 0x, which is added here.
std::string MintRenewal(const std::string &cert, const std::string &issuer,
                        const std::string &serialHex, int days, const std::string &path) {
  TempDir work;
  std::string req = work.file("renewal.req.pem"), ext = work.file("ext.cnf");
  // The extensions travel through the request (copy_extensions).
  Openssl({"x509", "-x509toreq", "-in", FixturePath(cert + ".cert.pem"), "-signkey",
           FixturePath(cert + ".key.pem"), "-copy_extensions", "copyall", "-out", req});
  Openssl({"x509", "-req", "-in", req, "-CA", FixturePath(issuer + ".cert.pem"), "-CAkey",
           FixturePath(issuer + ".key.pem"), "-set_serial", "0x" + serialHex, "-days",
           std::to_string(days), "-sha256", "-copy_extensions", "copyall", "-out", path});
  return std::filesystem::exists(path) ? path : std::string();
}

}  // namespace thkq::test
