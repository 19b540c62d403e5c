# Where the Linux program, its desktop files and its manual page are installed. The Debian package
# (debian/) is made from these rules; its copyright file and changelog are Debian's own.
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

install(FILES resources/cfq-installer.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
