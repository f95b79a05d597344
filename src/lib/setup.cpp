// Stand-in for the setup routine until it lands on main.
#include "lib/setup.h"

#include <cstdlib>

namespace tolvenar::lib {

Res<void> setup(App& app) {
  const char* dir = std::getenv("TOLVENAR_DATA_DIR");
  app.folders.data = dir ? std::filesystem::path(dir) : app.folders.app_data;
  app.folders.cache = app.folders.data / "cache";
  return {};
}

}  // namespace tolvenar::lib
