# The Windows half: the program, the UI driver used by the end-to-end tests,
# and stand-in compression libraries for the start-up checks.
set(WINDOWS_SOURCES
    app/win_main.cpp
    app/win_instance.cpp
    app/win_window.cpp
    app/win_stats_window.cpp
    app/win_text.cpp
    config/win_dialogs.cpp
    feed/win_feed_server.cpp
    http/status_server.cpp
    platform/socket_io_winsock.cpp
    platform/win_net.cpp
    platform/win_main_loop.cpp
    platform/win_os.cpp
    platform/win_status_sink.cpp
    record/win_record.cpp
    serial/win_serial.cpp
    source/win_port_notice.cpp
    tcpsource/win_tcp_source.cpp
    upstream/win_link.cpp
    resources/skyrelay.rc
)

add_compile_options(-Wall -Wextra -O2)
# Nothing but zlib1.dll beside the exe: the C and C++ runtimes go in statically.
set(STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The three tray and window icons are drawn by the build from their source.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ICONS ${ICON_DIR}/icon_starting.ico ${ICON_DIR}/icon_port_open.ico ${ICON_DIR}/icon_port_failed.ico)
add_custom_command(OUTPUT ${ICONS}
                   COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_icons.py ${ICON_DIR}
                   DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icons.py
                   COMMENT "Drawing icons")
set_source_files_properties(resources/skyrelay.rc PROPERTIES OBJECT_DEPENDS
                            "${ICONS};${CMAKE_BINARY_DIR}/version.h;${CMAKE_BINARY_DIR}/skyrelay.manifest")

configure_file(${CMAKE_SOURCE_DIR}/resources/skyrelay.manifest.in ${CMAKE_BINARY_DIR}/skyrelay.manifest @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)

# The status page's HTTP server: libmicrohttpd built from Debian's source for
# this target as a static library (tools/build-microhttpd-mingw.sh, which
# make runs first), so the program ships no DLL more.
set(SKYRELAY_MHD_ROOT "${CMAKE_SOURCE_DIR}/build/mhd-${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
    "libmicrohttpd for this target (include/, lib/libmicrohttpd.a)")
if(NOT EXISTS ${SKYRELAY_MHD_ROOT}/lib/libmicrohttpd.a)
    message(FATAL_ERROR "${SKYRELAY_MHD_ROOT}/lib/libmicrohttpd.a is missing: "
                        "run tools/build-microhttpd-mingw.sh (make windows does)")
endif()
add_library(microhttpd STATIC IMPORTED)
set_target_properties(microhttpd PROPERTIES IMPORTED_LOCATION ${SKYRELAY_MHD_ROOT}/lib/libmicrohttpd.a
                      INTERFACE_INCLUDE_DIRECTORIES ${SKYRELAY_MHD_ROOT}/include)

add_executable(skyrelay WIN32 ${LOGIC_SOURCES} ${WINDOWS_SOURCES})
target_include_directories(skyrelay PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/resources ${ICON_DIR} ${CMAKE_BINARY_DIR})
target_compile_definitions(skyrelay PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 NOMINMAX)
target_link_libraries(skyrelay PRIVATE ${STATIC_RUNTIME} microhttpd ws2_32 comdlg32 shell32 user32 gdi32)

# The upstream monitor for Windows users who run a server and want to check a feed.
include(${CMAKE_SOURCE_DIR}/tools/upmon/upmon.cmake)

# The UI driver of the end-to-end tests and the hook it plants in the program.
include(${CMAKE_SOURCE_DIR}/tools/uidriver/uidriver.cmake)

# Stand-in zlib1.dll builds: all of zlib but one of the two functions the
# program looks up.
find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
foreach(missing compress uncompress)
    set(t zlib_no_${missing})
    add_library(${t} SHARED tools/standin_zlib.c)
    set_target_properties(${t} PROPERTIES PREFIX "" OUTPUT_NAME ${t})
    target_link_libraries(${t} PRIVATE -static-libgcc -Wl,--whole-archive ${ZLIB_STATIC} -Wl,--no-whole-archive
                          -Wl,--export-all-symbols -Wl,--exclude-symbols,${missing}:standinZlibMarker)
endforeach()
