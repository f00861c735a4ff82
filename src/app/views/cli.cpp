#include "app/views/cli.hpp"

namespace velmora::cli {
int ejecutar(const std::vector<std::string>&) { return 1; }  // the command line is not built yet
}  // namespace velmora::cli
