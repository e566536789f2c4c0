#pragma once
// Mesa unloads its driver when the last GL display closes, before the leak check at exit, which
// then cannot name the driver in the stacks of what the driver keeps for good (tests/lsan.supp
// suppresses those by the driver's name). Call KeepGLDriversLoaded before a test's last GL
// object goes: it keeps every loaded driver loaded, so that it can be named.

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace zentova::testing {

inline void KeepGLDriversLoaded() {
  // The names are gathered first and opened after the walk: dlopen inside the walk's callback
  // runs under the loader's lock, and ThreadSanitizer's dlopen interceptor then deadlocks with a
  // thread of the driver that closes a library at the same time.
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("_dri.so") != std::string::npos) static_cast<std::vector<std::string>*>(found)->push_back(name);
        return 0;
      },
      &drivers);
  for (const std::string& name : drivers) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace zentova::testing
