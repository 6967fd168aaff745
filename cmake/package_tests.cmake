# The Debian packages' tests (tests/package), registered in the native build.
# They look at the skyrelay_<VERSION>_<arch>.deb files that make deb leaves
# at the top of the project, install the amd64 one with dpkg and purge it
# again; with no packages built they report "skipped" (exit code 77), so a
# make test that has not made the packages passes and says why. They take
# dpkg's lock and add a system user: never two at once.
# Once per make test: the sanitizer build has nothing to add to them.
if(SKYRELAY_SANITIZE)
    return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME package_test_packages
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/package/test_packages.py
                 --top ${CMAKE_SOURCE_DIR})
set_tests_properties(package_test_packages PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK dpkg)
