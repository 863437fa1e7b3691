#include "cli/app_main.h"

#include <csignal>

namespace pelgrin {
int app_main(int, char**) {
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}
}  // namespace pelgrin
