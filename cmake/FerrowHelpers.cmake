# Shared build helpers of the Ferrow suite.

# Warnings for our own code. Third-party headers are included as system headers and stay quiet.
function(ferrow_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# Adds every listed folder that holds a CMakeLists.txt.
macro(ferrow_add_subdirectories)
    foreach(_dir ${ARGN})
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt")
            add_subdirectory(${_dir})
        endif()
    endforeach()
endmacro()

# ferrow_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable, its cases registered with CTest one by one.
function(ferrow_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    ferrow_set_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ferrow_test_support GTest::gtest GTest::gmock)
    # The test main (tests/support) sets QT_QPA_PLATFORM and the source/build folders itself.
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES
            LABELS "${ARG_LABELS}"
            TIMEOUT 120)
endfunction()
