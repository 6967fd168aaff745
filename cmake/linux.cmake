# The Linux daemon skyrelayd: the logic with the Linux bodies of the seam
# (library skyrelay_unix), its front end (main, main loop, output) and the
# status page's server on Debian's libmicrohttpd (the package's dependency
# on it is found by dpkg-shlibdeps).
set(UNIX_FRONT_SOURCES
    app/unix_main.cpp
    http/status_server.cpp
    platform/unix_main_loop.cpp
    platform/unix_status_sink.cpp
)
find_path(MICROHTTPD_INCLUDE_DIR microhttpd.h REQUIRED)
find_library(MICROHTTPD_LIBRARY microhttpd REQUIRED)
add_executable(skyrelayd ${LOGIC_SOURCES} ${UNIX_FRONT_SOURCES})
target_include_directories(skyrelayd PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${MICROHTTPD_INCLUDE_DIR})
target_link_libraries(skyrelayd PRIVATE skyrelay_unix ${MICROHTTPD_LIBRARY} ZLIB::ZLIB Threads::Threads)
