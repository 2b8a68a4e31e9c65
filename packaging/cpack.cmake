# The Debian package. Its library dependencies are read from the binary by dpkg-shlibdeps;
# only what no library link shows is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vektand-confhelper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvex)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration assistant for Vektan-D and Vektan-DK network controllers")
# The long description as dpkg shows it, lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "An engineer keeps a library of controller configurations, JSON text files
in one directory with timestamped backups, edits them in the web browser
through an offline configurator page that the program serves itself on
127.0.0.1, and reads a configuration out of a controller, or writes one
into it, over HTTP. One window with a Russian interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEKTAND_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its window-system plug-ins at run time, so no link shows them; the browser is
# opened through xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
