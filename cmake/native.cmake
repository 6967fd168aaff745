# The native build: the logic with stubbed OS calls, its unit tests (plain or
# under ASan/UBSan with SKYRELAY_SANITIZE), and the end-to-end tests.
option(SKYRELAY_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(SKYRELAY_E2E "Register the end-to-end tests (they need the Windows build in dist/)" ON)

add_compile_options(-Wall -Wextra -g)
if(SKYRELAY_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

set(STUB_SEAM_SOURCES platform/stub_os.cpp platform/stub_status_sink.cpp platform/stub_main_loop.cpp
    platform/stub_serial_device.cpp
    platform/stub_socket_io.cpp platform/stub_tcp_source_socket.cpp platform/stub_feed_sockets.cpp
    platform/stub_status_server.cpp)
add_library(skyrelay_logic STATIC ${LOGIC_SOURCES} ${STUB_SEAM_SOURCES})
target_include_directories(skyrelay_logic PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})

# The Linux daemon: the Linux bodies of the seam's OS calls and of the three
# devices (skyrelay_unix), the logic, and the daemon's front end.
set(UNIX_BODY_SOURCES platform/unix_os.cpp serial/unix_serial.cpp serial/unix_serial_rate.cpp
    tcpsource/unix_tcp_source.cpp feed/unix_feed_server.cpp platform/socket_io_posix.cpp)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
add_library(skyrelay_unix STATIC ${UNIX_BODY_SOURCES})
target_include_directories(skyrelay_unix PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(skyrelay_unix PUBLIC Threads::Threads)
include(${CMAKE_SOURCE_DIR}/cmake/linux.cmake)

# A cross build (the arm64 package) makes the daemon alone: the tests, their
# tools, the fuzzers and the benchmarks are built and run on this machine.
# With SKYRELAY_CROSS_TESTS it also makes the unit tests and the Linux
# bodies' tests, which CTest runs here under the toolchain's emulator
# (qemu-user), and one daemon case against this machine's upstream monitor.
option(SKYRELAY_CROSS_TESTS "In a cross build, the tests that run under the emulator too" OFF)
set(SKYRELAY_HOST_UPMON "" CACHE FILEPATH "In a cross build with its tests, the native upstream monitor")
if(CMAKE_CROSSCOMPILING AND NOT SKYRELAY_CROSS_TESTS)
    return()
endif()

enable_testing()
find_package(GTest REQUIRED)
find_package(ZLIB REQUIRED)

file(GLOB UNIT_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES})
target_link_libraries(unit_tests PRIVATE skyrelay_logic GTest::gtest GTest::gtest_main ZLIB::ZLIB)
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# The tests of the Linux bodies against real ptys, loopback sockets, eventfds
# and threads: built from the bodies alone, with none of the logic nor of
# its recording stand-ins.
file(GLOB UNIX_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/unix/*.cpp)
add_executable(unix_tests ${UNIX_TEST_SOURCES})
target_link_libraries(unix_tests PRIVATE skyrelay_unix GTest::gtest GTest::gtest_main)
gtest_discover_tests(unix_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unix)

if(CMAKE_CROSSCOMPILING)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME daemon_test_daemon_emulated
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/daemon/test_daemon.py
                     --daemon $<TARGET_FILE:skyrelayd> --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
                     --upmon ${SKYRELAY_HOST_UPMON} --work ${CMAKE_BINARY_DIR}/daemon-e2e
                     Data.test_capture_through_the_device_plain_and_compressed)
    set_tests_properties(daemon_test_daemon_emulated PROPERTIES TIMEOUT 900 LABELS daemon)
    return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Registers every tests/<folder>/test_*.py as the CTest test <prefix>_<name>,
# run with the arguments after the folder; their names in PYTHON_TESTS.
function(add_python_tests prefix folder)
    file(GLOB files ${CMAKE_SOURCE_DIR}/tests/${folder}/test_*.py)
    set(names)
    foreach(test_file ${files})
        get_filename_component(test_name ${test_file} NAME_WE)
        add_test(NAME ${prefix}_${test_name} COMMAND ${Python3_EXECUTABLE} ${test_file} ${ARGN})
        list(APPEND names ${prefix}_${test_name})
    endforeach()
    set(PYTHON_TESTS ${names} PARENT_SCOPE)
endfunction()

# The project's Python tools test themselves.
add_python_tests(tool unit_py)

# The upstream monitor, natively: the stand-in server of the end-to-end tests.
include(${CMAKE_SOURCE_DIR}/tools/upmon/upmon.cmake)
set_tests_properties(tool_test_upmon PROPERTIES ENVIRONMENT UPMON=$<TARGET_FILE:upmon>)

# The daemon end to end, natively (a pty, the upstream monitor and a stand-in
# decoder port on loopback, signals, its status page over HTTP and in
# headless Chromium); under ASan/UBSan too in that build.
add_python_tests(daemon daemon --daemon $<TARGET_FILE:skyrelayd> --upmon $<TARGET_FILE:upmon>
                 --work ${CMAKE_BINARY_DIR}/daemon-e2e)
set_tests_properties(${PYTHON_TESTS} PROPERTIES TIMEOUT 900 LABELS daemon)

if(SKYRELAY_E2E)
    set(DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
    set(SKYRELAY_TOOLS_DIR ${CMAKE_SOURCE_DIR}/build/win32 CACHE PATH "Windows test tools (UI driver, stand-in DLLs)")
    add_python_tests(e2e e2e --upmon $<TARGET_FILE:upmon> --dist ${DIST_DIR} --tools ${SKYRELAY_TOOLS_DIR}
                     --daemon $<TARGET_FILE:skyrelayd> --work ${CMAKE_BINARY_DIR}/e2e)
    # One Wine prefix for all: the end-to-end tests take turns.
    set_tests_properties(${PYTHON_TESTS} PROPERTIES TIMEOUT 1200 LABELS e2e RESOURCE_LOCK wine)
endif()

# Short fuzz runs of every target (clang, libFuzzer), with the saved regressions.
include(${CMAKE_SOURCE_DIR}/cmake/fuzz.cmake)

# Microbenchmarks of the logic (make bench).
include(${CMAKE_SOURCE_DIR}/cmake/bench.cmake)

# The Debian packages that make deb leaves at the top, when they are there.
include(${CMAKE_SOURCE_DIR}/cmake/package_tests.cmake)
