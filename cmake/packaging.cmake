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
# Depends from what the binaries need (dpkg-shlibdeps, of dpkg-dev), so that a library a tool
# links (libmosquitto1, the C++ runtime) cannot be left out; the package's own library is found
# in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/core)
# The library goes to /usr/lib, a directory of the linker's path: ldconfig on install and
# removal, by the trigger Debian's library packages use.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
