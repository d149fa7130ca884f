# Helper programs of the recorder's tests.
add_executable(quillmark_test_window ${CMAKE_CURRENT_SOURCE_DIR}/recorder/test_window.cpp)
target_compile_options(quillmark_test_window PRIVATE ${QUILLMARK_WARNINGS})
target_link_libraries(quillmark_test_window PRIVATE PkgConfig::XCB)

# The support code starts it for the probe and recorder tests.
add_dependencies(quillmark_test_support quillmark_test_window)
target_compile_definitions(quillmark_test_support PUBLIC QUILLMARK_TEST_WINDOW="$<TARGET_FILE:quillmark_test_window>")
