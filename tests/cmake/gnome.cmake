# The focus extension in a real GNOME Shell 48: with-gnome-shell.sh builds (or takes from its cache) a
# Debian 13 chroot, starts the shell in it and runs gnome_shell_test beside it. Needs root. Skipped
# (status 77, with a loud line) only when the Debian mirror cannot be reached to build the chroot.
add_executable(gnome_shell_test ${CMAKE_CURRENT_SOURCE_DIR}/gnome/gnome_shell_test.cpp)
target_compile_options(gnome_shell_test PRIVATE ${QUILLMARK_WARNINGS})
target_link_libraries(gnome_shell_test PRIVATE quillmark_test_support GTest::gtest_main)
add_dependencies(gnome_shell_test quillmark)
set(GNOME_SHELL_RUNNER ${CMAKE_CURRENT_SOURCE_DIR}/gnome/with-gnome-shell.sh)
add_test(NAME gnome_shell
  COMMAND ${GNOME_SHELL_RUNNER} ${CMAKE_SOURCE_DIR}/resources
          $<TARGET_FILE:gnome_shell_test> --gtest_filter=-GnomeShellFresh.*)
add_test(NAME gnome_shell_fresh
  COMMAND ${GNOME_SHELL_RUNNER} --not-installed ${CMAKE_SOURCE_DIR}/resources
          $<TARGET_FILE:gnome_shell_test> --gtest_filter=GnomeShellFresh.*)
# The first run builds the chroot (minutes, depending on the mirror); later runs take seconds. Both
# tests share the one cached chroot, built once under a lock.
set_tests_properties(gnome_shell gnome_shell_fresh PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500 LABELS gnome)
