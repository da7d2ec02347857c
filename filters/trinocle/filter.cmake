# The filter itself (included from CMakeLists.txt).
add_library(trinocle_filter_objects OBJECT trinocle_filter.cc trinocle_pins.cc media_types.cc)
target_link_libraries(trinocle_filter_objects PUBLIC trinocle_engine quensa_media)

# The property page (window system and the intrinsics file list; no filter internals).
add_library(trinocle_page_objects OBJECT trinocle_page.cc)
target_link_libraries(trinocle_page_objects PUBLIC quensa_interfaces quensa_com quensa_media quensa_ui quensa_intrinsics)

quensa_module(trinocle SOURCES module.cc
              LIBS trinocle_filter_objects trinocle_page_objects trinocle_engine quensa_media quensa_ui
                   quensa_intrinsics)

quensa_test(trinocle_filter_tests SOURCES tests/filter_test.cc tests/pins_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media LABELS integration)
quensa_test_needs(trinocle_filter_tests trinocle hueward)

quensa_test(trinocle_graph_streaming_tests SOURCES tests/graph_streaming_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_engine quensa_media LABELS streaming)

# End to end with the simulated cameras (10 s of graph clock).
quensa_test(trinocle_e2e_tests SOURCES tests/e2e_test.cc
            LIBS trinocle_engine trinocle_testing quensa_media quensa_sim LABELS integration TIMEOUT 120 REALTIME)
quensa_test_needs(trinocle_e2e_tests trinocle hueward)

# Both property pages in the real property frame, with both modules registered.
quensa_test(trinocle_page_tests SOURCES tests/pages_test.cc
            LIBS trinocle_filter_objects trinocle_testing trinocle_page_objects hueward_page_objects trinocle_engine
                 quensa_media quensa_ui quensa_ui_testing quensa_intrinsics LABELS integration)
quensa_test_needs(trinocle_page_tests trinocle hueward)
