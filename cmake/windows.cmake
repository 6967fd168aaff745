# The Windows half: the program, the UI driver used by the end-to-end tests,
# and stand-in compression libraries for the start-up checks.
set(WINDOWS_SOURCES
    app/win_main.cpp
    app/win_window.cpp
    app/win_text.cpp
    platform/win_seam.cpp
    serial/win_serial.cpp
    resources/skyrelay.rc
)

add_compile_options(-Wall -Wextra -O2)
# Nothing but zlib1.dll beside the exe: the C and C++ runtimes go in statically.
set(STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

add_executable(skyrelay WIN32 ${LOGIC_SOURCES} ${WINDOWS_SOURCES})
target_include_directories(skyrelay PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(skyrelay PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 NOMINMAX)
target_link_libraries(skyrelay PRIVATE ${STATIC_RUNTIME} ws2_32 comdlg32 shell32 user32 gdi32)

add_executable(uidriver tools/uidriver.cpp)
target_compile_definitions(uidriver PRIVATE _WIN32_WINNT=0x0601 NOMINMAX)
target_link_libraries(uidriver PRIVATE ${STATIC_RUNTIME} user32 psapi)

# Stand-in zlib1.dll builds missing one of the two functions the program looks up.
add_library(zlib_no_compress SHARED tools/standin_zlib.c)
target_compile_definitions(zlib_no_compress PRIVATE STANDIN_WITHOUT_COMPRESS)
add_library(zlib_no_uncompress SHARED tools/standin_zlib.c)
target_compile_definitions(zlib_no_uncompress PRIVATE STANDIN_WITHOUT_UNCOMPRESS)
foreach(t zlib_no_compress zlib_no_uncompress)
    set_target_properties(${t} PROPERTIES PREFIX "" OUTPUT_NAME ${t})
    target_link_libraries(${t} PRIVATE -static-libgcc)
endforeach()
