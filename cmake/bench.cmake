# Microbenchmarks of the logic (bench/bench_logic.cpp), natively. The logic is
# compiled once more, optimised whatever the build type, and linked with the
# counting seam of bench/bench_seam.cpp instead of the recording stand-ins.
# Left out under the sanitizers and when Google Benchmark is missing.
if(SKYRELAY_SANITIZE)
    return()
endif()
find_package(benchmark QUIET)
find_package(ZLIB REQUIRED)
if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: bench_logic left out")
    return()
endif()

set(BENCH_LOGIC_SOURCES)
foreach(source ${LOGIC_SOURCES})
    list(APPEND BENCH_LOGIC_SOURCES ${CMAKE_SOURCE_DIR}/${source})
endforeach()

add_executable(bench_logic
    ${CMAKE_SOURCE_DIR}/bench/bench_logic.cpp
    ${CMAKE_SOURCE_DIR}/bench/bench_seam.cpp
    ${BENCH_LOGIC_SOURCES})
target_include_directories(bench_logic PRIVATE ${CMAKE_SOURCE_DIR})
# After the build type's flags, so a Debug tree still times optimised code.
# At -O2 GCC warns that copyText's snprintf may cut its text: cutting is its job.
target_compile_options(bench_logic PRIVATE -O2 -Wno-format-truncation)
target_compile_definitions(bench_logic PRIVATE NDEBUG)
target_link_libraries(bench_logic PRIVATE benchmark::benchmark ZLIB::ZLIB)
