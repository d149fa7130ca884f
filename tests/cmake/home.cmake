# The probe of the paths under the home folder, which the tests run with an environment and a password database
# of their own (HOME unset, empty or relative, and a home from the password database or none).
add_executable(quillmark_home_probe ${CMAKE_CURRENT_SOURCE_DIR}/tools/home_probe.cpp)
target_compile_options(quillmark_home_probe PRIVATE ${QUILLMARK_WARNINGS})
target_link_libraries(quillmark_home_probe PRIVATE quillmark_core)
add_dependencies(quillmark_test_support quillmark_home_probe)
target_compile_definitions(quillmark_test_support PUBLIC QUILLMARK_HOME_PROBE="$<TARGET_FILE:quillmark_home_probe>")
