# The browser bridge's manifests, where each browser looks for the native messaging hosts of
# the whole system, and the browser extension that talks to it, for users to load. Included by
# the top-level CMakeLists.txt after the install rules of the programs.

# A manifest names the bridge by its installed path, which only the install knows: the
# package's prefix, or the one given to "cmake --install". Chromium reads its manifests under
# /etc alone, so a system install puts it there, and any other one under its own prefix.
set(QB_BROWSER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources/browser)
set(QB_BRIDGE_IN_PREFIX ${QB_WINDOW_DIR}/quillbatch-bridge)
install(CODE "
  set(QB_BRIDGE_PATH \"\${CMAKE_INSTALL_PREFIX}/${QB_BRIDGE_IN_PREFIX}\")
  set(chromium \"\${CMAKE_INSTALL_PREFIX}/etc/chromium/native-messaging-hosts\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(chromium /etc/chromium/native-messaging-hosts)
  endif()
  foreach(browser firefox chromium)
    configure_file(${QB_BROWSER_DIR}/\${browser}.json.in
                   ${CMAKE_CURRENT_BINARY_DIR}/manifests/\${browser}/example.qb.quillbatch.json
                   @ONLY)
  endforeach()
  file(INSTALL ${CMAKE_CURRENT_BINARY_DIR}/manifests/firefox/example.qb.quillbatch.json
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/mozilla/native-messaging-hosts\")
  file(INSTALL ${CMAKE_CURRENT_BINARY_DIR}/manifests/chromium/example.qb.quillbatch.json
       DESTINATION \"\${chromium}\")
")
install(FILES ${QB_BROWSER_DIR}/webextension/manifest.json
              ${QB_BROWSER_DIR}/webextension/background.js resources/quillbatch.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quillbatch/webextension)
