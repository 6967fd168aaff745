# The Debian packages' tests (tests/package), registered in the native build.
# test_build_deb checks the packer on binaries the machine has; test_packages
# looks at the skyrelay_<VERSION>_<arch>.deb files that make deb leaves at
# the top of the project, installs the amd64 one with dpkg and purges it
# again. Each reports "skipped" (exit code 77) when what it needs is not
# there (dpkg's build tools; the packages), so a make test before make deb
# passes and says why. They take dpkg's lock and add a system user: never
# two at once.
# Once per make test: the sanitizer build has nothing to add to them.
if(SKYRELAY_SANITIZE)
    return()
endif()
add_python_tests(package package --top ${CMAKE_SOURCE_DIR})
set_tests_properties(${PYTHON_TESTS} PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK dpkg)
