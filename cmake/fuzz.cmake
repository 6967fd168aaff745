# The fuzz smoke run as one test of the native build: tests/fuzz/run_fuzzers.sh
# builds the libFuzzer targets with clang into the build dir, replays the saved
# regression inputs and fuzzes each target briefly on one core. Left out of
# the sanitizer build (the targets carry their own sanitizers) and without clang.
if(SKYRELAY_SANITIZE)
    return()
endif()
find_program(SKYRELAY_CLANGXX clang++)
if(NOT SKYRELAY_CLANGXX)
    message(STATUS "clang++ not found: the fuzz smoke test is not registered")
    return()
endif()
set(SKYRELAY_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the fuzz_smoke test")
add_test(NAME fuzz_smoke
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzzers.sh --smoke ${SKYRELAY_FUZZ_SECONDS}
                 --build ${CMAKE_BINARY_DIR}/fuzz)
# Six targets one after the other, plus their build: well inside the timeout.
set_tests_properties(fuzz_smoke PROPERTIES LABELS fuzz TIMEOUT 900)
