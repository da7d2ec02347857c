# What `make install` puts under the prefix (GNUInstallDirs): programs in bin/, the shared libraries in
# lib/, the plug-in modules in lib/quensa/ (registered by `make install` with quensa-regsvr), the sample
# scenes in share/quensa/, and a manual page per program. The face detector's weights are embedded in
# the vision library already.
install(TARGETS glimmet glimmet-make-clip glimmet-snapshot quensa-graph quensa-regsvr quensa-sim-render
                trinoview trinoplot drifton pairview quensa-calibrate quensa-camera-server quensa-record
                quensa-calibrate-rig
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
quensa_install_modules(trinocle hueward multihue pairlock videorenderer camshift bouncingball devicepages)
# The vision library's three libraries (the other libraries install themselves through quensa_library).
set_target_properties(tarsel_core tarsel_aux tarsel_video PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tarsel_core tarsel_aux tarsel_video LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/scenes DESTINATION ${CMAKE_INSTALL_DATADIR}/quensa)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1")
