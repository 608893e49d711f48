# The Debian package: "cpack -G DEB" in a build folder (scripts/package does it all).
# Included by the top-level CMakeLists.txt after the install rules of the program.

# Debian wants the manual page and the changelog compressed, and byte for byte the same from
# one build to the next (no name or time stamp in the gzip header).
function(qb_gzip_for_install source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9 -n -c ${source} > ${output}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}")
endfunction()

set(QB_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/quillbatch.1.gz)
set(QB_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
qb_gzip_for_install(${PROJECT_SOURCE_DIR}/docs/man/quillbatch.1 ${QB_MAN_PAGE})
qb_gzip_for_install(${PROJECT_SOURCE_DIR}/packaging/changelog ${QB_CHANGELOG})
add_custom_target(qb_compressed_docs ALL DEPENDS ${QB_MAN_PAGE} ${QB_CHANGELOG})

install(FILES ${QB_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${QB_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillbatch)

# The Chromium manifest of the browser bridge lies under /etc, where a file is the
# administrator's to change: dpkg keeps such changes over an upgrade.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles
     "/etc/chromium/native-messaging-hosts/example.qb.quillbatch.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbatch)
set(CPACK_PACKAGE_VENDOR "Robin Quill")
set(CPACK_PACKAGE_CONTACT "Robin Quill <rq@qb.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch downloader for numbered series, web pages and queues")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillbatch builds a queue of HTTP addresses and fetches them into a folder,\n"
    "two at a time, with a progress bar, the speed and the remaining time of each\n"
    "transfer. A queue is built from a numbered file-name pattern, by scanning web\n"
    "pages for the names between a starting and an ending text, or from a queue\n"
    "file with one address per line.\n"
    "\n"
    "Its command line fills the window and presses its buttons, so a script or a\n"
    "timer can run a download unattended.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://qb.example")
# Depends comes from the libraries the program links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The folders of the package are the system's, whatever umask the build ran under.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
