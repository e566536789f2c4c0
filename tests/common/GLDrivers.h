#pragma once
// Mesa unloads its driver when the last GL display closes, before the leak check at exit, which
// then cannot name the driver in the stacks of what the driver keeps for good (tests/lsan.supp
// suppresses those by the driver's name). Call KeepGLDriversLoaded before a test's last GL
// object goes: it keeps every loaded driver loaded, so that it can be named.

#include <dlfcn.h>
#include <link.h>

#include <string>

namespace zentova::testing {

inline void KeepGLDriversLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("_dri.so") != std::string::npos) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace zentova::testing
