# cpack -G DEB: one package with the library, its header, the CMake package, the pkg-config
# file, both tools, their man pages and bash completion.
set(CPACK_PACKAGE_NAME dvpdriver)
set(CPACK_PACKAGE_VENDOR "dvpdriver")
set(CPACK_PACKAGE_CONTACT "dvpdriver developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Delta DVP series PLC communication driver, its reference host and a PLC simulator")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Named here rather than found by dpkg-shlibdeps, which does not look into an i386 build.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5core5a (>= 5.15), libqt5network5 (>= 5.15), libqt5serialport5 (>= 5.15), libqt5websockets5 (>= 5.15)")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
