#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvante::shell {

void exit_with_startup_failure(std::string_view message) {
    (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    (void)std::fflush(stderr);
    std::_Exit(startup_failure_exit_status);
}

} // namespace orvante::shell
