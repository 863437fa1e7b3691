#include "cli.h"

int main(int argc, char** argv) {
    return cadmorph::run_cli(argc, argv);
}
