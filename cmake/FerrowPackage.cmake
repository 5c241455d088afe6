# The Debian package of the suite: `cpack -G DEB` in the build folder makes
# ferrow_<version>-<build number>_<architecture>.deb from the "runtime" component (the programs,
# the private libraries, desktop entries, icons, MIME type and run-time files).
#
# Its dependencies are those dpkg-shlibdeps finds for the programs plus the programs they start.
# It has no maintainer scripts: installing into share/applications, share/mime/packages and
# share/icons/hicolor sets off the dpkg triggers of desktop-file-utils, shared-mime-info and the
# icon cache, which refresh the desktop, MIME and icon caches on install and on removal.

set(FERROW_PACKAGE_MAINTAINER "Ferrow Desktop Team <desktop@ferrow.jp>"
    CACHE STRING "Maintainer field of the Debian package")
set(FERROW_PACKAGE_VERSION "${PROJECT_VERSION}-${FERROW_BUILD_NUMBER}")
set(_ferrow_docdir "${CMAKE_INSTALL_DATADIR}/doc/ferrow")

# The package's documents: its copyright, a changelog naming this version (dated by the day, or
# SOURCE_DATE_EPOCH, so that configuring again leaves it alone), and the lintian overrides with
# the reasons for them.
string(TIMESTAMP FERROW_PACKAGE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(packaging/changelog.Debian.in "${PROJECT_BINARY_DIR}/packaging/changelog.Debian" @ONLY)
add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz"
    COMMAND gzip -9 -n -f -k "${PROJECT_BINARY_DIR}/packaging/changelog.Debian"
    DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.Debian"
    COMMENT "Compressing the package changelog"
    VERBATIM)
add_custom_target(ferrow_package_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz")
install(FILES packaging/copyright "${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz"
    DESTINATION "${_ferrow_docdir}" COMPONENT runtime)
install(FILES packaging/lintian-overrides
    DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME ferrow COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VENDOR Brindlecove)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${FERROW_BUILD_NUMBER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FERROW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ferrow.jp/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Ferrow file-sharing service")
# The extended description, one line each (Debian keeps them under 80 characters).
set(_ferrow_description
    "Ferrow is an enterprise cloud file-sharing service. This package holds its"
    "desktop programs: FerrowOSX, with which users sign in, work with their"
    "projects and transfer files, and its companion programs, among them the"
    "login item that starts it, the extractor of .ferrowz archives and the"
    "helper that authorizes a computer for a team that restricts devices.")
if(FERROW_HOST_TABLE STREQUAL "development")
    list(APPEND _ferrow_description ""
        "This is a development build: its built-in host table names the local"
        "development service (${FERROW_DEFAULT_HOST_DOMAIN_NAME}), not the Ferrow service.")
endif()
list(JOIN _ferrow_description "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs start these: the relay, gio for mounts, xdg-open and xdg-mime, and a secret
# service for the keychain. The three caches above need their tools to be refreshed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "stone, libglib2.0-bin, xdg-utils, gnome-keyring | keepassxc, desktop-file-utils, shared-mime-info, hicolor-icon-theme")
# AFP mounts through gvfs; xdg-mime's file types from the MIME database outside a desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gvfs-backends, gvfs-fuse, libfile-mimeinfo-perl")
# The file provider's autostart entry (file-provider/CMakeLists.txt) is the package's one file in
# /etc: a configuration file, which an upgrade leaves as the administrator changed it.
file(WRITE "${PROJECT_BINARY_DIR}/packaging/conffiles" "/etc/xdg/autostart/com.brindlecove.FerrowFileProvider.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime)
include(CPack)
