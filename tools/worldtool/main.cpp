#include "tools/worldtool/worldtool.h"

// Passes the arguments to worldtool_main and exits with its result.
int main(int argc, char** argv) { return worldtool_main(argc, argv); }
