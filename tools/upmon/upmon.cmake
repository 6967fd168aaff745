# upmon, the upstream monitor: a stand-in server for skyrelay's upstream
# link. Built natively for the tests and as upmon.exe for Windows; the
# platform's socket file is chosen here, not in the code.
set(UPMON_DIR ${CMAKE_CURRENT_LIST_DIR})
set(UPMON_SOURCES
    ${UPMON_DIR}/main.cpp
    ${UPMON_DIR}/monitor.cpp
    ${UPMON_DIR}/conn.cpp
    ${UPMON_DIR}/outbox.cpp
    ${UPMON_DIR}/control.cpp
    ${UPMON_DIR}/events.cpp
    ${CMAKE_SOURCE_DIR}/receiver/line_forms.cpp
    ${CMAKE_SOURCE_DIR}/upstream/frame.cpp
)

if(WIN32)
    add_executable(upmon ${UPMON_SOURCES} ${UPMON_DIR}/net_winsock.cpp
                         ${CMAKE_SOURCE_DIR}/platform/socket_io_winsock.cpp)
    target_compile_definitions(upmon PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 NOMINMAX)
    # zlib goes in statically: upmon.exe runs with no zlib1.dll beside it.
    find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
    target_link_libraries(upmon PRIVATE ${ZLIB_STATIC} ws2_32 -static -static-libgcc -static-libstdc++)
else()
    find_package(ZLIB REQUIRED)
    add_executable(upmon ${UPMON_SOURCES} ${UPMON_DIR}/net_posix.cpp ${CMAKE_SOURCE_DIR}/platform/socket_io_posix.cpp)
    target_link_libraries(upmon PRIVATE ZLIB::ZLIB)
endif()
target_include_directories(upmon PRIVATE ${CMAKE_SOURCE_DIR})
