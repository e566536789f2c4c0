# A Debian package of an installation: cpack -G DEB in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does it all). The shared libraries the
# programs link are found by dpkg-shlibdeps; what they open at run time is added by hand.
set(CPACK_PACKAGE_NAME zentova)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_CONTACT "Vantrel <zentova@vantrel.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split MPEG-4 audio at its silences without re-encoding")
# Lines of the extended description within 80 columns (dpkg indents each by a space); none may
# start with a dot, which would make it a control line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Zentova finds the loud stretches of MPEG-4 audio (.m4a, .m4b, .mp4 and .m4v\n"
  "files, with AAC or Apple Lossless) and saves each one as an MP4 file of its\n"
  "own, without re-encoding, carrying the source's metadata tags into every\n"
  "output. It works on audiobooks, lectures and radio shows.\n"
  ".\n"
  "It comes as a desktop program (zentova) and a command-line twin\n"
  "(zentova-cli), which also cuts what a segment list names and adds chapters\n"
  "to a file.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time, not linked: the icon decoder and the OpenGL drivers of the display.
if(ZENTOVA_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfreeimage3")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
endif()

# The package's changelog, written from the version and its release date. The package is native
# (we make it ourselves, there is no separate Debian revision), so Debian names it changelog.gz.
# Only the package carries it: cpack sets ZENTOVA_DEBIAN_PACKAGE when it installs into its
# staging folder.
execute_process(COMMAND date -u -R -d ${ZENTOVA_RELEASE_DATE}
  OUTPUT_VARIABLE release_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(debian_changelog ${CMAKE_BINARY_DIR}/debian/changelog)
file(CONFIGURE OUTPUT ${debian_changelog} CONTENT
"${CPACK_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${release_time}
")
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${debian_changelog}
  OUTPUT_FILE ${debian_changelog}.gz COMMAND_ERROR_IS_FATAL ANY)
install(CODE "
  if(ZENTOVA_DEBIAN_PACKAGE)
    file(INSTALL \"${debian_changelog}.gz\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  endif()")
set(CPACK_CUSTOM_INSTALL_VARIABLES ZENTOVA_DEBIAN_PACKAGE=ON)

include(CPack)
