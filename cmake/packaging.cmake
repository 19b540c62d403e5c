# Where the Linux program and its desktop files are installed, and the Debian package CPack makes
# from them. The version is the project's.
include(GNUInstallDirs)

install(TARGETS cfq-installer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/cfq-installer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/cfq-installer-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME cfq-installer.xml)
foreach(size 16 32 48 256)
  if(size EQUAL 32)
    set(icon resources/cfq-installer.png)
  else()
    set(icon resources/icons/cfq-installer-${size}.png)
  endif()
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME cfq-installer.png)
endforeach()

# Debian wants a copyright file and a compressed changelog beside every package's files.
# The day of the build (or of SOURCE_DATE_EPOCH); rewritten only when it changes.
string(TIMESTAMP cfq_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog CONTENT
     "cfq-installer (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n -- CFQ Installer developers <cfq-installer@example.org>  ${cfq_date}\n")
# Debian keeps manual pages and changelogs compressed, without a time stamp.
find_program(GZIP gzip REQUIRED)
foreach(pair "${CMAKE_CURRENT_BINARY_DIR}/changelog|changelog.gz"
             "${CMAKE_CURRENT_SOURCE_DIR}/resources/cfq-installer.1|cfq-installer.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  list(APPEND cfq_compressed ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}
                     COMMAND ${GZIP} -9nc ${source} > ${CMAKE_CURRENT_BINARY_DIR}/${name}
                     DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(cfq_compressed ALL DEPENDS ${cfq_compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cfq-installer)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cfq-installer.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cfq-installer)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cfq-installer)
set(CPACK_PACKAGE_VENDOR "CFQ Installer developers")
set(CPACK_PACKAGE_CONTACT "CFQ Installer developers <cfq-installer@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs a downloaded Zorvan config file")
set(CPACK_PACKAGE_DESCRIPTION
    "CFQ Installer shows the program and cartridge locations of a downloaded Zorvan\n"
    "config file (*.cfq, *.cf5, *.cf6), lets them be corrected, writes them into the\n"
    "file and moves it with its companion files into the Zorvan folder. Open a\n"
    "config file with it from a file manager.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a proportional font the window falls back to a monospace one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
include(CPack)
