#include "platform/x11/GraphicsDrivers.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {
namespace {

// Mesa's drivers: <libdir>/dri/<name>_dri.so, or its newer shared
// libgallium-<version>.so behind them.
bool isGraphicsDriver(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const bool inDriFolder = path.find("/dri/") != std::string_view::npos && name.ends_with("_dri.so");
  return inDriFolder || name.starts_with("libgallium");
}

}  // namespace

void keepGraphicsDriversLoaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        if (info->dlpi_name != nullptr && isGraphicsDriver(info->dlpi_name))
          static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
        return 0;
      },
      &drivers);
  // Outside the iteration, which holds the loader's lock. NOLOAD opens only
  // what is already there; NODELETE makes every later close leave it mapped.
  // The handles are never closed on purpose.
  for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace vantrel
