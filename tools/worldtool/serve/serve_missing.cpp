// serve in a build without the seed explorer (a cross build, which has no
// libmicrohttpd for its target): the command exists and says why it cannot run.
#include "tools/worldtool/options.h"
#include "tools/worldtool/worldtool.h"

int run_serve(const std::vector<std::string>&) {
  throw UsageError("this worldtool was built without the seed explorer (VESK_BUILD_EXPLORER=OFF)");
}
