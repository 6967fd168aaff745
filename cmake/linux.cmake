# The Linux daemon skyrelayd: the logic with the Linux bodies of the seam
# (library skyrelay_unix) and its front end (main, main loop, output).
set(UNIX_FRONT_SOURCES
    app/unix_main.cpp
    platform/unix_main_loop.cpp
    platform/unix_status_sink.cpp
)
add_executable(skyrelayd ${LOGIC_SOURCES} ${UNIX_FRONT_SOURCES})
target_include_directories(skyrelayd PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
target_link_libraries(skyrelayd PRIVATE skyrelay_unix ZLIB::ZLIB Threads::Threads)
