# The Debian package, made from the install rules:
#   cpack --config build/CPackConfig.cmake -G DEB -B build/package
# Its dependencies are the shared libraries the program links, as
# dpkg-shlibdeps finds them, and Debian's ffmpeg, which the program runs.
set(CPACK_PACKAGE_NAME "vorlintashmer")
set(CPACK_PACKAGE_VENDOR "Vorlintashmer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
  "Makes video and image files smaller, and converts them between formats, entirely on your machine.")
set(CPACK_PACKAGE_CONTACT "Vorlintashmer")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
# The web view plays the videos the pages show through GStreamer; H.264
# needs the libav plugins. The program runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VORLIN_HOMEPAGE})
find_program(DPKG_EXECUTABLE dpkg)
if(DPKG_EXECUTABLE)
  execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture OUTPUT_VARIABLE VORLIN_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORLIN_DEB_ARCH})
  set(CPACK_DEBIAN_FILE_NAME "vorlintashmer_${PROJECT_VERSION}_${VORLIN_DEB_ARCH}.deb")
endif()
set(CPACK_GENERATOR "DEB")
include(CPack)
