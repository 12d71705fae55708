# Included by tests/CMakeLists.txt. Real-desktop tests of the Linux input and clipboard services: they run on a
# headless desktop of their own (a CTest fixture), one test at a time on it.
target_link_libraries(test_linux_input PRIVATE orvik_linux_input orvik_linux_clipboard orvik_linux_speech)
set(_desktop ${CMAKE_BINARY_DIR}/desktop-linux-input)
add_test(NAME linux_input_desktop_start
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session start --apps mousepad --dir ${_desktop})
add_test(NAME linux_input_desktop_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session stop --dir ${_desktop})
set_tests_properties(linux_input_desktop_start PROPERTIES FIXTURES_SETUP linux_input_desktop TIMEOUT 120)
set_tests_properties(linux_input_desktop_stop PROPERTIES FIXTURES_CLEANUP linux_input_desktop)
set_tests_properties(linux_input PROPERTIES FIXTURES_REQUIRED linux_input_desktop RESOURCE_LOCK linux_input_desktop
                     ENVIRONMENT "ORVIK_DESKTOP_DIR=${_desktop};ORVIK_INPUT_GUARD=$<TARGET_FILE:orvik-input-guard>")
add_dependencies(test_linux_input orvik-input-guard)
