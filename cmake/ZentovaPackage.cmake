# A Debian package of an installation: cpack -G DEB in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does it all). The shared libraries the
# programs link are found by dpkg-shlibdeps; what they open at run time is added by hand.
set(CPACK_PACKAGE_NAME zentova)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_CONTACT "Vantrel <zentova@vantrel.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split MPEG-4 audio at its silences without re-encoding")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Zentova finds the loud stretches of MPEG-4 audio files (.m4a, .m4b, .mp4, .m4v with AAC or\n"
  "Apple Lossless) and saves each one as an MP4 file of its own, without re-encoding, carrying\n"
  "the source's metadata tags into every output. It works on audiobooks, lectures and radio\n"
  "shows. It comes as a desktop program (zentova) and a command-line twin (zentova-cli), which\n"
  "also cuts what a segment list names and adds chapters to a file.")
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

include(CPack)
