# uidriver.exe, the end-to-end tests' UI driver, and uihook.dll, the hook it
# plants in the program's GUI thread to read the live menus. Both write menus
# with the one walker in menu_json.cpp and the JSON writer beneath it.
set(UIDRIVER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(UIDRIVER_SHARED_SOURCES
    ${UIDRIVER_DIR}/text.cpp
    ${UIDRIVER_DIR}/json.cpp
    ${UIDRIVER_DIR}/menu_json.cpp
)
set(UIDRIVER_SOURCES
    ${UIDRIVER_DIR}/main.cpp
    ${UIDRIVER_DIR}/options.cpp
    ${UIDRIVER_DIR}/files.cpp
    ${UIDRIVER_DIR}/window_query.cpp
    ${UIDRIVER_DIR}/launch.cpp
    ${UIDRIVER_DIR}/looking.cpp
    ${UIDRIVER_DIR}/acting.cpp
    ${UIDRIVER_DIR}/resources.cpp
    ${UIDRIVER_DIR}/dialog_template.cpp
    ${UIDRIVER_DIR}/live_menus.cpp
    ${UIDRIVER_DIR}/shortcut.cpp
)

add_executable(uidriver ${UIDRIVER_SOURCES} ${UIDRIVER_SHARED_SOURCES})
target_include_directories(uidriver PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(uidriver PRIVATE _WIN32_WINNT=0x0601 NOMINMAX)
target_link_libraries(uidriver PRIVATE ${STATIC_RUNTIME} user32 psapi ole32 uuid)

# Only uihookProcedure is exported: the dllexport on it turns off MinGW's
# export of every symbol, so the shared sources stay inside the DLL.
add_library(uihook SHARED ${UIDRIVER_DIR}/uihook.cpp ${UIDRIVER_SHARED_SOURCES})
set_target_properties(uihook PROPERTIES PREFIX "" OUTPUT_NAME uihook)
target_include_directories(uihook PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(uihook PRIVATE -static-libgcc -static-libstdc++ -static user32)
