#include "cli/app_main.h"

// Hands the command line to app_main and returns its exit status.
int main(int argc, char** argv) { return pelgrin::app_main(argc, argv); }
