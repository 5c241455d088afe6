# Sanitizer builds (tests/README.md, "Sanitizer builds"). FERROW_SANITIZE=address compiles
# and links everything with AddressSanitizer and UndefinedBehaviorSanitizer, thread with
# ThreadSanitizer; scripts/test --sanitize <kind> configures a build folder of its own with it.
# Every binary of the build tree gets the flags, so the programs a test starts (the local
# service, the file provider, the helpers) are checked as well as the test program itself.
# Undefined behaviour is never recovered from; any report ends the process with the sanitizer's
# exit code (scripts/sanitizers/environment).
set(FERROW_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (with undefined behaviour) or thread")
set_property(CACHE FERROW_SANITIZE PROPERTY STRINGS "" address thread)

set(FERROW_TEST_TIMEOUT_FACTOR 1)
if(FERROW_SANITIZE STREQUAL "")
    return()
elseif(FERROW_SANITIZE STREQUAL "address")
    # float-cast-overflow is not part of "undefined" in GCC: a double from outside (JSON) converted
    # to an integer it does not fit is undefined behaviour as well.
    set(_ferrow_sanitizers address,undefined,float-cast-overflow)
elseif(FERROW_SANITIZE STREQUAL "thread")
    set(_ferrow_sanitizers thread)
else()
    message(FATAL_ERROR "FERROW_SANITIZE must be empty, address or thread, not \"${FERROW_SANITIZE}\"")
endif()

add_compile_options(-fsanitize=${_ferrow_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
# -O1, as both sanitizers' documentation advises: the checks stay exact and reports keep their
# frames, and the instrumented code compiles in a quarter less time than at the build type's -O2
# (test programs keep their -Og, ferrow_test_compile_options).
add_compile_options("$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>")
add_link_options(-fsanitize=${_ferrow_sanitizers})
# The sanitizers replace the C library's checked calls with their own interceptors; the fortified
# variants would be checked by neither (see the hardening options in the top CMakeLists.txt).
set(FERROW_FORTIFY OFF)
# Every process runs several times slower under a sanitizer: a test case gets longer to finish
# (ferrow_add_test), its assertions stay as they are.
set(FERROW_TEST_TIMEOUT_FACTOR 5)
