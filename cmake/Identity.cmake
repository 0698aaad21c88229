# The program's identity, written once: the version is the project's own (project() in the top
# CMakeLists.txt), the rest are the settings below. Everything that names the program reads them
# from here: the generated identity header of the context (src/context/identity.hpp.in), the
# Windows resource file, the desktop entry, the AppStream release, the man page and the package.
set(QEBO_PRODUCT_NAME "qebo-client" CACHE STRING "Product name: the program file, the package and the data folders")
set(QEBO_IDENTIFIER "com.qebo.dev" CACHE STRING "Reverse-domain identifier: desktop entry, icon and application id")
set(QEBO_DISPLAY_NAME "栖木计费系统" CACHE STRING "Chinese name shown to staff (window title, menus)")
set(QEBO_DISPLAY_NAME_EN "Qebo Billing" CACHE STRING "English name shown in menus and software centres")
set(QEBO_SUMMARY "台球、棋牌场馆的计时计费客户端" CACHE STRING "Chinese one-line summary")
set(QEBO_SUMMARY_EN "Table timing and billing client for billiard and chess halls" CACHE STRING "English one-line summary")
set(QEBO_AUTHORS "qebo" CACHE STRING "The maker's name")
set(QEBO_PACKAGE_NAME "QEBO" CACHE STRING "Package name reported by the program")
set(QEBO_MAINTAINER "qebo client developers <dev@qebo.example>" CACHE STRING "Maintainer of the Debian package")
set(QEBO_HOMEPAGE "https://qebo.example/" CACHE STRING "Project homepage")
# The day the version above was released: the AppStream release and the package's changelog.
set(QEBO_RELEASE_DATE "2026-12-17" CACHE STRING "Release date of this version, YYYY-MM-DD")
if(NOT QEBO_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "QEBO_RELEASE_DATE must be YYYY-MM-DD, not \"${QEBO_RELEASE_DATE}\"")
endif()
if(NOT QEBO_IDENTIFIER MATCHES "^[a-z][a-z0-9]*(\\.[a-z][a-z0-9_]*)+$")
  message(FATAL_ERROR "QEBO_IDENTIFIER must be a reverse-domain name, not \"${QEBO_IDENTIFIER}\"")
endif()

# The page's package.json carries the same version: a build whose two versions differ stops here.
file(READ "${CMAKE_SOURCE_DIR}/package.json" qebo_package_json)
string(JSON qebo_page_version ERROR_VARIABLE qebo_json_error GET "${qebo_package_json}" version)
if(qebo_json_error OR NOT qebo_page_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "package.json has version \"${qebo_page_version}\" but the project's version "
                      "(project() in CMakeLists.txt) is ${PROJECT_VERSION}: set both to the same version")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/package.json")

# The Windows version record takes the version as four numbers.
set(QEBO_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

# The header the context reads its identity from (src/context/app_context.cpp).
set(QEBO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/src/context/identity.hpp.in ${QEBO_GENERATED_DIR}/context/identity.hpp @ONLY)
