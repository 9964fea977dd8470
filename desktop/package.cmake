# The Debian package (CPack's DEB generator): `cpack -G DEB` in the build folder, or
# scripts/package. It carries what the install rules install under /usr; its dependencies are
# computed by dpkg-shlibdeps from the programs' libraries. It has no maintainer scripts: the
# users' notes under their home folders are never touched, also not on removal or purge.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plim)
set(CPACK_PACKAGE_VENDOR "${PLIM_DEVELOPER_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PLIM_PRODUCT_NAME}: a minimalist notes program")
set(CPACK_PACKAGE_DESCRIPTION
    "One window with a list of notes and a Markdown editor; every note is kept in one SQLite\n"
    "file. Includes plim-cli, a command-line tool over the same notes.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${PLIM_DEVELOPER_NAME} <${PLIM_CONTACT}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PLIM_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen only when the user checks for updates, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
# Only what the install rules name: no test programs, no headers.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
