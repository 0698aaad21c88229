# Install rules: `cmake --install <build> --prefix /usr` (DESTDIR honoured) puts the program in
# bin/ and, under share/, its desktop entry, AppStream metadata, the icon in the hicolor theme,
# the man page and the package's documentation. Nothing of the tests is installed: the test
# executable, the stand-in light controller and the test suites have no install rule.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

string(SUBSTRING "${QEBO_RELEASE_DATE}" 0 4 QEBO_RELEASE_YEAR)
string(TOUPPER "${QEBO_PRODUCT_NAME}" QEBO_PRODUCT_NAME_UPPER)
set(QEBO_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(QEBO_DESKTOP_FILE ${QEBO_PACKAGING_DIR}/${QEBO_IDENTIFIER}.desktop)
set(QEBO_METAINFO_FILE ${QEBO_PACKAGING_DIR}/${QEBO_IDENTIFIER}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop.in ${QEBO_DESKTOP_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in ${QEBO_METAINFO_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${QEBO_PACKAGING_DIR}/copyright @ONLY)

if(QEBO_WITH_WINDOW)
  install(TARGETS qebo-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${QEBO_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QEBO_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon by its theme name (the identifier): the SVG as it is, and each size rsvg-convert drew
# at build time (src/context/CMakeLists.txt).
install(FILES ${QEBO_ICON_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QEBO_IDENTIFIER}.svg)
foreach(size ${QEBO_ICON_SIZES})
  install(FILES ${QEBO_ICON_DIR}/sizes/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QEBO_IDENTIFIER}.png)
endforeach()

# The man page and the Debian changelog, compressed as Debian keeps them: gzip -9 without a name
# or a time stamp, so two builds of one version give the same bytes.
find_program(QEBO_GZIP gzip)
if(NOT QEBO_GZIP)
  qebo_missing(gzip gzip)
endif()
execute_process(COMMAND date -u -R -d "${QEBO_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE QEBO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_rc)
if(NOT date_rc EQUAL 0)
  message(FATAL_ERROR "`date` could not read QEBO_RELEASE_DATE \"${QEBO_RELEASE_DATE}\"")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${QEBO_PACKAGING_DIR}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/manpage.1.in ${QEBO_PACKAGING_DIR}/${QEBO_PRODUCT_NAME}.1 @ONLY)
set(compressed)
foreach(name changelog ${QEBO_PRODUCT_NAME}.1)
  add_custom_command(
    OUTPUT ${QEBO_PACKAGING_DIR}/${name}.gz
    COMMAND ${QEBO_GZIP} -9 -n -k -f ${QEBO_PACKAGING_DIR}/${name}
    DEPENDS ${QEBO_PACKAGING_DIR}/${name}
    VERBATIM)
  list(APPEND compressed ${QEBO_PACKAGING_DIR}/${name}.gz)
endforeach()
add_custom_target(qebo_packaging_docs ALL DEPENDS ${compressed})
install(FILES ${QEBO_PACKAGING_DIR}/${QEBO_PRODUCT_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QEBO_PACKAGING_DIR}/copyright ${QEBO_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QEBO_PRODUCT_NAME})

# The desktop entry and the AppStream file as their validators see them; any warning fails.
if(BUILD_TESTING AND NOT QEBO_FUZZ)
  add_test(NAME Packaging.DesktopEntryValidates
           COMMAND ${CMAKE_COMMAND} -DFILE=${QEBO_DESKTOP_FILE} -DCHECK=desktop
                   -P ${CMAKE_SOURCE_DIR}/cmake/validate.cmake)
  add_test(NAME Packaging.AppStreamValidates
           COMMAND ${CMAKE_COMMAND} -DFILE=${QEBO_METAINFO_FILE} -DCHECK=appstream
                   -P ${CMAKE_SOURCE_DIR}/cmake/validate.cmake)
  set_tests_properties(Packaging.DesktopEntryValidates Packaging.AppStreamValidates PROPERTIES
                       TIMEOUT ${QEBO_TEST_TIMEOUT} LABELS packaging)
endif()
