# Camera calibration (included from CMakeLists.txt): unit tests on the engine, filter tests in a graph,
# fuzz targets for the two file readers.

# A comma locale for the locale-independence test, made with localedef under <build>/locales (the test
# points LOCPATH there when the system has no comma locale of its own).
find_program(QUENSA_LOCALEDEF localedef REQUIRED)
set(locale_dir ${CMAKE_BINARY_DIR}/locales)
add_custom_command(OUTPUT ${locale_dir}/de_DE.UTF-8/LC_NUMERIC
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${locale_dir}
                   COMMAND sh -c "${QUENSA_LOCALEDEF} -i de_DE -f UTF-8 ${locale_dir}/de_DE.UTF-8 >/dev/null 2>&1 || true"
                   COMMAND ${CMAKE_COMMAND} -E touch ${locale_dir}/de_DE.UTF-8/LC_NUMERIC
                   COMMENT "Generating the de_DE.UTF-8 locale for the calibration tests" VERBATIM)
add_custom_target(trinocle_calibration_locale DEPENDS ${locale_dir}/de_DE.UTF-8/LC_NUMERIC)

quensa_test(trinocle_calibration_tests SOURCES tests/calibration_test.cc LIBS trinocle_engine trinocle_testing)
add_dependencies(trinocle_calibration_tests trinocle_calibration_locale)

quensa_fuzzer(trinocle_intrinsics_fuzzer SOURCES fuzz/intrinsics_fuzzer.cc LIBS trinocle_engine)
quensa_fuzzer(trinocle_calibration_file_fuzzer SOURCES fuzz/calibration_file_fuzzer.cc LIBS trinocle_engine)

quensa_test(trinocle_calibration_filter_tests SOURCES tests/calibration_filter_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media LABELS integration)

# End to end on the simulator's sample scene (simulated cameras, null renderers, a saved graph file).
quensa_test(trinocle_calibration_e2e_tests SOURCES tests/calibration_e2e_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media quensa_sim LABELS integration REALTIME)
# Intrinsics from the calibration tool as well, as a user makes them.
quensa_test_needs(trinocle_calibration_e2e_tests trinocle hueward quensa-calibrate)
target_compile_definitions(trinocle_calibration_e2e_tests PRIVATE CALIBRATE_TOOL_PATH="$<TARGET_FILE:quensa-calibrate>")

# 3D accuracy on rigs of our own (tests/scenes): staggered frame times, a decoy, a narrow baseline, a
# wrong focal length.
quensa_test(trinocle_accuracy_e2e_tests SOURCES tests/accuracy_e2e_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media quensa_sim LABELS integration TIMEOUT 240 REALTIME)
quensa_test_needs(trinocle_accuracy_e2e_tests trinocle hueward quensa-graph)
target_compile_definitions(trinocle_accuracy_e2e_tests PRIVATE QUENSA_GRAPH_PATH="$<TARGET_FILE:quensa-graph>")

# No position for an object that is not seen: the phantom cases end to end.
quensa_test(trinocle_phantom_e2e_tests SOURCES tests/phantom_e2e_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media quensa_sim LABELS integration TIMEOUT 180
            REALTIME)
quensa_test_needs(trinocle_phantom_e2e_tests trinocle hueward)
# A ring of eight cameras calibrated by quensa-calibrate-rig from the wand, then tracked in a graph.
quensa_test(trinocle_rig_e2e_tests SOURCES tests/rig_e2e_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media quensa_sim LABELS integration TIMEOUT 240
            REALTIME)
quensa_test_needs(trinocle_rig_e2e_tests trinocle hueward quensa-calibrate-rig)
target_compile_definitions(trinocle_rig_e2e_tests PRIVATE CALIBRATE_RIG_TOOL_PATH="$<TARGET_FILE:quensa-calibrate-rig>")
