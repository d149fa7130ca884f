# Calendar test programs beyond the plain GoogleTest ones.

# The calendar-service test serves one stand-in registry through GDBus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(eds_test PRIVATE PkgConfig::GIO)

# libFuzzer target for the iCalendar reader, built with clang beside the g++ build when clang and its fuzzer
# runtime are installed. A short bounded run is part of the tests; run it longer by hand:
#   build/tests/ics_fuzz build/tests/ics_fuzz_corpus tests/data/ics -max_total_time=300
find_program(QUILLMARK_CLANGXX NAMES clang++)
if(QUILLMARK_CLANGXX)
  execute_process(COMMAND ${QUILLMARK_CLANGXX} -print-runtime-dir
    OUTPUT_VARIABLE clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(GLOB clang_fuzzer_runtime "${clang_runtime_dir}/libclang_rt.fuzzer*.a")
endif()
if(QUILLMARK_CLANGXX AND clang_fuzzer_runtime)
  set(ics_fuzz_sources
    ${CMAKE_SOURCE_DIR}/src/ics/ics.cpp
    ${CMAKE_SOURCE_DIR}/src/base/local_time.cpp
    ${CMAKE_SOURCE_DIR}/src/base/unicode.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/calendars/ics_fuzz.cpp)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz
    COMMAND ${QUILLMARK_CLANGXX} -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR}/src ${ics_fuzz_sources} ${ICU_LDFLAGS}
            -o ${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz
    DEPENDS ${ics_fuzz_sources} ${CMAKE_SOURCE_DIR}/src/ics/ics.h ${CMAKE_SOURCE_DIR}/src/base/unicode.h
            ${CMAKE_SOURCE_DIR}/src/base/text.h
    COMMENT "Building the iCalendar fuzzer with clang"
    VERBATIM)
  add_custom_target(build_ics_fuzz ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz)
  # New inputs go to the build folder's corpus; the kept files seed it and are never written to.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz_corpus)
  add_test(NAME ics_fuzz_short_run
    COMMAND ${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz ${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz_corpus
            ${CMAKE_CURRENT_SOURCE_DIR}/data/ics
            -max_total_time=20 -timeout=5 -max_len=65536 -rss_limit_mb=2048
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ics_fuzz_)
  set_tests_properties(ics_fuzz_short_run PROPERTIES TIMEOUT 120 LABELS services)
else()
  message(STATUS "clang++ with libFuzzer not found: the iCalendar fuzzer is not built")
endif()
