// Stand-in for the process entry until it lands on main.
#include "lib/run.h"

int main(int argc, char** argv) { return tolvenar::lib::run(argc, argv); }
