# Installation folders (GNU layout) and where the programs find their files from bin/.
#
#   <bin>/zentova, <bin>/zentova-cli
#   <libexec>/zentova/GPAC/mp4box                  the cutter (a private program, not on PATH)
#   <doc>/README.md, <doc>/PRIVACY.md              opened by the Help menu
#   <datarootdir>/applications/zentova.desktop, icons/hicolor/*/apps/zentova.png, man/man1/*
#
# The programs look beside themselves first and then here, relative to their own folder, so an
# installation under any prefix works (cmake --install --prefix DIR, or a package).

# One documentation folder named after the package, as Debian wants it.
# (An empty value is what GNUInstallDirs leaves when it ran before, e.g. from a package's config.)
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/zentova" CACHE PATH "Documentation root (DATAROOTDIR/doc/zentova)" FORCE)
endif()
include(GNUInstallDirs)

set(ZENTOVA_INSTALL_CUTTERDIR "${CMAKE_INSTALL_LIBEXECDIR}/zentova")

# The folder `dir` as the programs in CMAKE_INSTALL_BINDIR see it: relative to them when both
# are relative to the prefix (the prefix may then change at install time), absolute otherwise.
function(zentova_path_from_bindir out dir)
  if(IS_ABSOLUTE "${dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    if(IS_ABSOLUTE "${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
    else()
      set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
  else()
    file(RELATIVE_PATH rel "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${dir}")
    set(${out} "${rel}" PARENT_SCOPE)
  endif()
endfunction()

zentova_path_from_bindir(ZENTOVA_CUTTERDIR_FROM_BINDIR "${ZENTOVA_INSTALL_CUTTERDIR}")
zentova_path_from_bindir(ZENTOVA_DOCDIR_FROM_BINDIR "${CMAKE_INSTALL_DOCDIR}")
