#include "cli.h"

#include <iostream>

namespace cadmorph {

int run_cli(int, char**) {
    std::cout << "norv-cadmorph " CADMORPH_VERSION "\n";
    return 0;
}

}  // namespace cadmorph
