# The Debian package (CPack's DEB generator): `cpack -G DEB` in the build folder, or
# scripts/package. It carries what the install rules install under /usr; its dependencies are
# computed by dpkg-shlibdeps from the programs' libraries. It has no maintainer scripts: the
# users' notes under their home folders are never touched, also not on removal or purge. The
# package owns /usr/bin/plim, so its program is built with PLIM_PACKAGED (scripts/package does):
# it tells of a newer version and leaves installing it to apt; a build without it would replace
# the package's file with its own updates.
include(GNUInstallDirs)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plim)
set(CPACK_PACKAGE_VENDOR "${PLIM_DEVELOPER_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PLIM_PRODUCT_NAME}: a minimalist notes program")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "One window with a list of notes and a Markdown editor; every note is kept in\n"
    "one SQLite file. Includes plim-cli, a command-line tool over the same notes.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${PLIM_DEVELOPER_NAME} <${PLIM_CONTACT}>")
# The Debian revision of this packaging: the package is plim_<version>-<revision>.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(PLIM_DEBIAN_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PLIM_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen only when the user checks for updates, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
# Opened with dlopen when first needed (libgit2 on a sync's first three-way merge, libarchive and
# nettle on the first Keep .zip or Evernote import), so dpkg-shlibdeps cannot see them: the
# packages that ship the very files the program loads (dpkg-shlibdeps adds the rest).
get_property(loaded_libraries GLOBAL PROPERTY PLIM_LOADED_LIBRARIES)
set(loaded_packages "")
foreach(library IN LISTS loaded_libraries)
  plim_library_package(package ${library})
  if(package STREQUAL "")
    message(WARNING "No Debian package ships ${library}: the package will not depend on it, and "
                    "what needs it will say it cannot be loaded where it is missing")
  else()
    list(APPEND loaded_packages ${package})
  endif()
endforeach()
list(JOIN loaded_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The package's copyright (machine-readable) and changelog, in its documentation folder. They are
# the package's own, so `cmake --install` leaves them out: a component only CPack installs.
string(SUBSTRING "${PLIM_RELEASE_DATE}" 0 4 PLIM_COPYRIGHT_YEAR)
execute_process(COMMAND date -u -R -d "${PLIM_RELEASE_DATE}" OUTPUT_VARIABLE PLIM_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(debian_doc ${PROJECT_BINARY_DIR}/debian-doc)
configure_file(desktop/debian-copyright.in ${debian_doc}/copyright @ONLY)
configure_file(desktop/debian-changelog.in ${debian_doc}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${debian_doc}/changelog.Debian.gz
  COMMAND ${GZIP} -9nf -k ${debian_doc}/changelog.Debian
  DEPENDS ${debian_doc}/changelog.Debian)
add_custom_target(debian_changelog ALL DEPENDS ${debian_doc}/changelog.Debian.gz)
install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

# Only what the install rules name: no test programs, no headers.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
