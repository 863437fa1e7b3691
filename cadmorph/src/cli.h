#pragma once
// The norv-cadmorph command line: --version, features, serve.

namespace cadmorph {

int run_cli(int argc, char** argv);

}  // namespace cadmorph
