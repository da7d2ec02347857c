# quensa_streaming_label(target): gives every discovered test case of a test executable the labels
# "integration" and "streaming" (quensa_test passes one label through test discovery intact, not two).
function(quensa_streaming_label target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"integration;streaming\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
