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

# A library, so that only the parts the benchmarks use are linked, and the
# counting seam need give bodies only for the calls those parts make.
add_library(bench_logic_core STATIC ${BENCH_LOGIC_SOURCES})
target_include_directories(bench_logic_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# After the build type's flags, so a Debug tree still times optimised code.
# At -O2 GCC warns that copyText's snprintf may cut its text: cutting is its job.
target_compile_options(bench_logic_core PUBLIC -O2 -Wno-format-truncation)
target_compile_definitions(bench_logic_core PUBLIC NDEBUG)
add_executable(bench_logic
    ${CMAKE_SOURCE_DIR}/bench/bench_logic.cpp
    ${CMAKE_SOURCE_DIR}/bench/bench_seam.cpp)
target_link_libraries(bench_logic PRIVATE bench_logic_core benchmark::benchmark ZLIB::ZLIB)
