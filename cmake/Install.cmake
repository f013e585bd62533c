# Installation (cmake --install) and the Debian package (cpack -G DEB, see scripts/package).
# Paths are GNUInstallDirs' and relative, so one build installs under any prefix.

install(TARGETS diduvoz diduvoz-cli diduvoz-devicesim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The samples every user's data folder is seeded from.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/protocol_short ${CMAKE_SOURCE_DIR}/protocol_long
        DESTINATION ${CMAKE_INSTALL_DATADIR}/diduvoz)
# Sample test plans (docs/plans.md).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/plans DESTINATION ${CMAKE_INSTALL_DATADIR}/diduvoz)
# The menu entry is named by the AppStream id, as software centres expect.
set(DIDUVOZ_APPSTREAM_ID io.github.diduvoz.Console)
install(FILES ${CMAKE_SOURCE_DIR}/dist/${DIDUVOZ_APPSTREAM_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/dist/diduvoz.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(DIDUVOZ_PACKAGE_MAINTAINER
    "DidUvoz Console maintainers <maintainers@users.noreply.c-seed-ff6ed531.example>"
    CACHE STRING "Maintainer named in the Debian package")
set(DIDUVOZ_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/diduvoz)
set(DIDUVOZ_DIST_DIR ${CMAKE_BINARY_DIR}/dist)

# Debian wants the changelog and manual pages compressed without a time stamp (gzip -n).
configure_file(${CMAKE_SOURCE_DIR}/dist/changelog.in ${DIDUVOZ_DIST_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${DIDUVOZ_DIST_DIR}/changelog.gz
  COMMAND gzip -9nf -k ${DIDUVOZ_DIST_DIR}/changelog
  DEPENDS ${DIDUVOZ_DIST_DIR}/changelog)
set(DIDUVOZ_DIST_OUTPUTS ${DIDUVOZ_DIST_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${DIDUVOZ_DIST_DIR}/changelog.gz
        DESTINATION ${DIDUVOZ_DOCDIR})

# The software-centre entry. Its releases are read from the changelog above, so the two cannot
# drift apart.
set(DIDUVOZ_HOMEPAGE "https://github.com/diduvoz/console"
    CACHE STRING "The project's home page, named in the package and its software-centre entry")
set(DIDUVOZ_SCREENSHOT_URL
    "https://raw.githubusercontent.com/diduvoz/console/main/docs/screenshot.png"
    CACHE STRING "Where software centres fetch docs/screenshot.png from (https)")
function(diduvoz_xml_escape var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
# A line's ";" would split it as a CMake list: it stands as a placeholder until written out.
file(READ ${DIDUVOZ_DIST_DIR}/changelog changelog_text)
string(REPLACE ";" "@SEMICOLON@" changelog_text "${changelog_text}")
string(REPLACE "\n" ";" changelog_lines "${changelog_text}")
set(DIDUVOZ_RELEASES "")
set(release_version "")
set(release_items "")
set(release_item "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
    set(release_version "${CMAKE_MATCH_1}")
    set(release_items "")
    set(release_item "")
  elseif(line MATCHES "^  \\* (.*)$")
    if(NOT release_item STREQUAL "")
      string(APPEND release_items "          <li>${release_item}</li>\n")
    endif()
    diduvoz_xml_escape(release_item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^    +(.*)$" AND NOT release_item STREQUAL "")
    diduvoz_xml_escape(more "${CMAKE_MATCH_1}")
    string(APPEND release_item " ${more}")
  elseif(line MATCHES "^ -- .*  [A-Za-z]+, +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    string(FIND "JanFebMarAprMayJunJulAugSepOctNovDec" "${CMAKE_MATCH_2}" month)
    if(month LESS 0 OR NOT release_version)
      message(FATAL_ERROR "dist/changelog.in: cannot read the entry ending \"${line}\"")
    endif()
    math(EXPR month "${month} / 3 + 1")
    if(month LESS 10)
      set(month "0${month}")
    endif()
    if(day LESS 10)
      set(day "0${day}")
    endif()
    if(NOT release_item STREQUAL "")
      string(APPEND release_items "          <li>${release_item}</li>\n")
    endif()
    string(APPEND DIDUVOZ_RELEASES
      "    <release version=\"${release_version}\" date=\"${year}-${month}-${day}\">\n"
      "      <description>\n        <ul>\n${release_items}        </ul>\n      </description>\n"
      "    </release>\n")
    set(release_version "")
    set(release_item "")
  endif()
endforeach()
if(NOT DIDUVOZ_RELEASES)
  message(FATAL_ERROR "dist/changelog.in names no release")
endif()
string(REGEX REPLACE "\n$" "" DIDUVOZ_RELEASES "${DIDUVOZ_RELEASES}")
string(REPLACE "@SEMICOLON@" ";" DIDUVOZ_RELEASES "${DIDUVOZ_RELEASES}")
configure_file(${CMAKE_SOURCE_DIR}/dist/${DIDUVOZ_APPSTREAM_ID}.metainfo.xml.in
               ${DIDUVOZ_DIST_DIR}/${DIDUVOZ_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${DIDUVOZ_DIST_DIR}/${DIDUVOZ_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages from each executable's --help and --version. Without help2man the build still
# works; only the pages are missing.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(descriptions
    "diduvoz|test console for the HTTP/XML command interface of network cameras"
    "diduvoz-cli|DidUvoz Console without a window, for scripts and unattended tests"
    "diduvoz-devicesim|simulated network camera on 127.0.0.1 for DidUvoz Console")
  foreach(entry IN LISTS descriptions)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 exe)
    list(GET parts 1 what)
    set(page ${DIDUVOZ_DIST_DIR}/man/${exe}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DIDUVOZ_DIST_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --section=1 "--name=${what}" --output=${page} $<TARGET_FILE:${exe}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${exe}
      COMMENT "Manual page of ${exe}")
    list(APPEND DIDUVOZ_DIST_OUTPUTS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages")
endif()
add_custom_target(dist_files ALL DEPENDS ${DIDUVOZ_DIST_OUTPUTS})

set(CPACK_PACKAGE_NAME diduvoz)
set(CPACK_PACKAGE_VENDOR "DidUvoz Console developers")
set(CPACK_PACKAGE_CONTACT "${DIDUVOZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test console for the HTTP/XML interface of network cameras")
# CPack puts the summary first and indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "DidUvoz Console sends named commands from a catalogue of request files to a
network camera or video recorder, over one HTTP POST each (short connection)
or a persistent TCP connection (long connection), and shows every reply and
every message the device pushes, saving the pictures of smart events.
.
The package holds the window (diduvoz), a command-line client for scripts
(diduvoz-cli) and a device simulator on the loopback address
(diduvoz-devicesim).")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIDUVOZ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DIDUVOZ_HOMEPAGE}")
# The runtime libraries (Qt 6 widgets and GUI, libcurl, pugixml, the C++ runtime) come from
# the executables themselves, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
