# The XDND drop sender of the window tests.
find_package(X11 REQUIRED)
add_executable(xdnd_drop ${CMAKE_CURRENT_SOURCE_DIR}/tools/xdnd_drop.c)
target_compile_options(xdnd_drop PRIVATE -Wall -Wextra)
target_link_libraries(xdnd_drop PRIVATE X11::X11)
if(TARGET window_test)
  add_dependencies(window_test xdnd_drop)
  target_compile_definitions(window_test PRIVATE XDND_DROP="$<TARGET_FILE:xdnd_drop>")
endif()
