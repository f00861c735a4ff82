// The command-line front end.
#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// Runs one command and returns its exit status: 0 success (help included), 1 handled failure,
// 2 usage error, 128 + the signal when asked to stop (130 for Ctrl-C). Failures that are not expected ones propagate to the caller.
int ejecutar(const std::vector<std::string>& args);

}  // namespace velmora::cli
