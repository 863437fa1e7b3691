#pragma once

namespace pelgrin {
// The program: ignores SIGPIPE, parses, runs one command, returns the exit status.
int app_main(int argc, char** argv);
}  // namespace pelgrin
