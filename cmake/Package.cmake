# The Debian package, through CPack's DEB generator: `cpack -G DEB` in a build folder, which
# scripts/package.sh configures without the tests (BUILD_TESTING=OFF) and with Debian's own
# build flags. It holds what the install rules (cmake/Install.cmake) install under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QEBO_PRODUCT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${QEBO_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${QEBO_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QEBO_SUMMARY_EN}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "${QEBO_DISPLAY_NAME_EN} (${QEBO_DISPLAY_NAME}) is the desktop client of venues that rent\n"
    "tables by the hour, such as billiard halls and chess rooms. Staff sign in to\n"
    "the venue's back end, watch the table floor, open, time, pause, resume, close\n"
    "and settle tables; the table lights follow through the light controller on\n"
    "the machine's serial port.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QEBO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QEBO_HOMEPAGE})
# Depends: what dpkg-shlibdeps finds the program's shared libraries in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Release binaries without their symbols; files and folders with Debian's usual modes.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# Only the binary package; the sources are the repository.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
