#pragma once
// Shell commands run on the host, outside Wine, by the test runner (tests/wine/host_runner.py):
// the test asks on its standard error and reads the answer from its standard input, so no
// host program is ever started from inside the Wine process.
#include <string>

namespace harness {

// Runs `shellCommand` with bash on the host and returns everything it wrote (standard output
// and error together) once it has finished. Outside the runner the test fails and gets "".
std::string RunHost(const std::string& shellCommand);

}  // namespace harness
