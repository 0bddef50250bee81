// SPDX-License-Identifier: MIT
// The kel900-sim program with --tcp and --rfc2217: its options, its readiness line naming the port
// for KEL900_COM7, and the library through it, with the program stopped by its process id.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "network_fixture.h"

namespace kel::testing {
namespace {

// kel900-sim with `options`, its stdout read through a pipe.
class SimulatorProgram {
 public:
  explicit SimulatorProgram(std::vector<std::string> options) {
    int out[2];
    // Without a pipe, pid_ stays -1 and stdout_ null, the values the destructor and FirstLine test
    // for.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(KEL900_SIM_PROGRAM)};
      for (std::string& option : options) argv.push_back(option.data());
      argv.push_back(nullptr);
      execv(KEL900_SIM_PROGRAM, argv.data());
      _exit(127);
    }
    // The parent must give up its write end, or FirstLine would never see the end of the stream
    // when the program exits without printing.
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
  }
  ~SimulatorProgram() {
    // After Wait the process id is released and may belong to another process, so it must not be
    // signalled again.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (stdout_ != nullptr) fclose(stdout_);
  }
  // Blocks until the program prints a line or closes its stdout, so it doubles as the wait for
  // readiness. An empty result means that no line came.
  std::string FirstLine() {
    char line[256] = {};
    if (stdout_ == nullptr || fgets(line, sizeof line, stdout_) == nullptr) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // Death by a signal gives -1, which cannot be mistaken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::FILE* stdout_ = nullptr;
};

using SimulatorProgramTest = NetworkTest;

TEST_F(SimulatorProgramTest, ServesTheLibraryOverRfc2217AndLogsWhatItReceived) {
  char dir[] = "/tmp/kel900-simprog-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/sim.log";
  {
    SimulatorProgram sim({"--rfc2217", "127.0.0.1:0", "--log-file", log});
    const std::string ready = sim.FirstLine();
    const std::string prefix = "kel900-sim: serving on rfc2217://127.0.0.1:";
    ASSERT_EQ(ready.rfind(prefix, 0), 0u) << ready;
    EXPECT_GT(std::strtol(ready.substr(prefix.size()).c_str(), nullptr, 10),
              0);  // the port it picked
    setenv("KEL900_COM7", ready.substr(std::string("kel900-sim: serving on ").size()).c_str(), 1);
    ASSERT_EQ(PortOpen(kNetworkPort), 1);
    EXPECT_EQ(KelCommand("PRA"), 1);
    EXPECT_EQ(PortClose(), 1);
  }
  // The scope above has ended, so the program has been stopped and waited for, and its log is
  // complete.
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(" \"PRA\"\n"), std::string::npos) << text.str();
  unlink(log.c_str());
  rmdir(dir);
}

TEST_F(SimulatorProgramTest, RefusesBadEndpointsAsUsageErrors) {
  for (const auto& options :
       std::vector<std::vector<std::string>>{{"--tcp", "70000"},
                                             {"--tcp", "127.0.0.1:"},
                                             {"--tcp", ":5000"},
                                             {"--tcp", "x5000"},
                                             {"--tcp", "0", "--link", "/tmp/kel900-unused-link"},
                                             {"--tcp", "0", "--rfc2217", "0"}}) {
    SimulatorProgram sim(options);
    // Wait sends no signal: the program has to end by itself, and one that accepted its options
    // and went on serving would block the test here.
    EXPECT_EQ(sim.Wait(), 2) << options[0] << " " << options[1];
  }
}

TEST_F(SimulatorProgramTest, APortInUseIsAnErrorInWords) {
  SimulatorProgram first({"--tcp", "127.0.0.1:0"});
  // Reading the line first makes sure that the first program holds the port before the second asks
  // for it.
  const std::string ready = first.FirstLine();
  const std::string port = ready.substr(ready.rfind(':') + 1);
  SimulatorProgram second({"--tcp", "127.0.0.1:" + port});
  // Status 1 sets a port that is taken apart from the usage errors, which exit with 2.
  EXPECT_EQ(second.Wait(), 1);
}

}  // namespace
}  // namespace kel::testing
