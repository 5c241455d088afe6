# Shared build helpers of the Ferrow suite.

# Warnings for our own code. Third-party headers are included as system headers and stay quiet.
# With FERROW_WARNINGS_AS_ERRORS (CI turns it on, see scripts/test) every warning fails the build.
function(ferrow_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(FERROW_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# ---------------------------------------------------------------------------------------------
# The folders of the tree's code and their levels (cmake/FerrowLevels.txt, drawn in
# docs/architecture.md): the only list of the product's folders and include roots. A library's
# files lie at one level, a target links no library above its own level, and code in no row of
# the table fails the configure step. layout_tests reads the same table for the includes.
# ---------------------------------------------------------------------------------------------
set(FERROW_LEVEL_TABLE "${CMAKE_CURRENT_LIST_DIR}/FerrowLevels.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FERROW_LEVEL_TABLE}")
file(STRINGS "${FERROW_LEVEL_TABLE}" _ferrow_level_lines)
set(FERROW_LEVEL_PREFIXES)
set(FERROW_LEVEL_VALUES)
set(FERROW_LEVEL_WIDGETS)
# The folders of the product's code, relative to the tree's root, in the order of the table: the
# build adds each, and every .cpp below them belongs to some target.
set(FERROW_PRODUCT_FOLDERS)
foreach(_line IN LISTS _ferrow_level_lines)
    string(REGEX REPLACE "#.*" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
        continue()
    endif()
    if(NOT _line MATCHES "^([^ \t]+)[ \t]+([0-9]+|-)((([ \t]+)(root|widgets))*)$")
        message(FATAL_ERROR "${FERROW_LEVEL_TABLE}: not \"<prefix> <level> [root] [widgets]\": ${_line}")
    endif()
    set(_prefix "${CMAKE_MATCH_1}")
    set(_value "${CMAKE_MATCH_2}")
    set(_marks "${CMAKE_MATCH_3}")
    list(APPEND FERROW_LEVEL_PREFIXES "${_prefix}")
    list(APPEND FERROW_LEVEL_VALUES "${_value}")
    if(_marks MATCHES "widgets")
        list(APPEND FERROW_LEVEL_WIDGETS ON)
    else()
        list(APPEND FERROW_LEVEL_WIDGETS OFF)
    endif()
    if(_value MATCHES "^[0-9]+$" AND _prefix MATCHES "^([^/]+)/")
        list(APPEND FERROW_PRODUCT_FOLDERS "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES FERROW_PRODUCT_FOLDERS)

# ferrow_level_of(<out> <path> [<widgets out>])
# The level of a file or folder (a folder's path ends in "/"), absolute or relative to the tree's
# root: the level of the longest prefix of the table that it begins with, "-" for a folder outside
# the product (tests, benchmarks), or -1 where no row covers it. <widgets out>, when given, is ON
# where that row lets libraries use widgets outside their ui/ folders.
function(ferrow_level_of out path)
    if(IS_ABSOLUTE "${path}")
        set(_slash "")
        if(path MATCHES "/$")
            set(_slash "/")
        endif()
        file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${path}")
        string(APPEND path "${_slash}")
    endif()
    set(_level -1)
    set(_widgets OFF)
    set(_longest 0)
    foreach(_prefix _value _row_widgets IN ZIP_LISTS FERROW_LEVEL_PREFIXES FERROW_LEVEL_VALUES FERROW_LEVEL_WIDGETS)
        string(LENGTH "${_prefix}" _length)
        string(SUBSTRING "${path}" 0 ${_length} _head)
        if(_head STREQUAL _prefix AND _length GREATER _longest)
            set(_level ${_value})
            set(_widgets ${_row_widgets})
            set(_longest ${_length})
        endif()
    endforeach()
    set(${out} ${_level} PARENT_SCOPE)
    if(ARGC GREATER 2)
        set(${ARGV2} ${_widgets} PARENT_SCOPE)
    endif()
endfunction()

# The absolute paths of a target's sources, generated ones included.
function(_ferrow_target_sources out target)
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_source_dir ${target} SOURCE_DIR)
    set(_paths)
    foreach(_source IN LISTS _sources)
        if(NOT _source MATCHES "^\\$<")
            get_filename_component(_path "${_source}" ABSOLUTE BASE_DIR "${_source_dir}")
            list(APPEND _paths "${_path}")
        endif()
    endforeach()
    set(${out} ${_paths} PARENT_SCOPE)
endfunction()

# The targets a target links, directly or as its users' links, those named inside generator
# expressions ("$<BUILD_INTERFACE:FerrowOSXCore>") included, whatever their condition.
function(_ferrow_linked_targets out target)
    get_target_property(_links ${target} LINK_LIBRARIES)
    get_target_property(_interface_links ${target} INTERFACE_LINK_LIBRARIES)
    _ferrow_targets_named(_found ${_links} ${_interface_links})
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

# The targets that links name, those inside generator expressions included.
function(_ferrow_targets_named out)
    set(_found)
    foreach(_link IN LISTS ARGN)
        if(_link MATCHES "\\$<")
            # The words of the expression: its operators, conditions and the targets it names.
            string(REPLACE "$<" ";" _words "${_link}")
            string(REPLACE ">" ";" _words "${_words}")
            string(REPLACE "," ";" _words "${_words}")
            string(REGEX REPLACE "([^:]):([^:])" "\\1;\\2" _words "${_words}")
            string(REGEX REPLACE "([^:]):([^:])" "\\1;\\2" _words "${_words}")
        else()
            set(_words "${_link}")
        endif()
        foreach(_word IN LISTS _words)
            if(NOT _word STREQUAL "" AND TARGET "${_word}")
                list(APPEND _found "${_word}")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES _found)
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Every target declared in <folder> and the folders below it.
function(_ferrow_all_targets out folder)
    get_property(_targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(_subdir IN LISTS _subdirs)
        _ferrow_all_targets(_below ${_subdir})
        list(APPEND _targets ${_below})
    endforeach()
    set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# The targets a target reaches through its links: those it links and, below them, what each
# passes on to its users (INTERFACE_LINK_LIBRARIES), aliases resolved to their targets.
function(_ferrow_reached_targets out target)
    _ferrow_linked_targets(_pending ${target})
    set(_reached)
    while(_pending)
        list(POP_FRONT _pending _next)
        get_target_property(_aliased ${_next} ALIASED_TARGET)
        if(_aliased)
            set(_next ${_aliased})
        endif()
        if(_next IN_LIST _reached OR _next STREQUAL target)
            continue()
        endif()
        list(APPEND _reached ${_next})
        get_target_property(_passed ${_next} INTERFACE_LINK_LIBRARIES)
        if(_passed)
            _ferrow_targets_named(_passed_targets ${_passed})
            list(APPEND _pending ${_passed_targets})
        endif()
    endwhile()
    set(${out} ${_reached} PARENT_SCOPE)
endfunction()

# The folders a target searches for headers, for itself or for its users (include_directories,
# target_include_directories), those given for the build tree ("$<BUILD_INTERFACE:…>") too.
function(_ferrow_source_include_folders out target)
    get_target_property(_own ${target} INCLUDE_DIRECTORIES)
    get_target_property(_passed ${target} INTERFACE_INCLUDE_DIRECTORIES)
    set(_folders)
    foreach(_entry IN LISTS _own _passed)
        string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" _entry "${_entry}")
        # (Another target's folders, "$<TARGET_PROPERTY:…>", are that target's own.)
        if(_entry STREQUAL "" OR _entry MATCHES "-NOTFOUND$" OR _entry MATCHES "\\$<")
            continue()
        endif()
        get_filename_component(_entry "${_entry}" ABSOLUTE)
        list(APPEND _folders "${_entry}")
    endforeach()
    list(REMOVE_DUPLICATES _folders)
    set(${out} ${_folders} PARENT_SCOPE)
endfunction()

# ferrow_check_tree()
# Checks the tree once every target is declared: the call schedules the check for the end of the
# top folder's CMakeLists.txt, after every other call deferred to it, so that a folder or target
# added after the call is checked too.
# Fails the configure step
# - on a target declared in a folder, or compiling a file, that no row of cmake/FerrowLevels.txt
#   covers (a new folder needs its row);
# - on a library of the product's folders not declared with ferrow_add_library;
# - on a .cpp of the product's folders that no target compiles: a file that would silently
#   join no library (a new folder needs its CMakeLists.txt, or a pattern misses it);
# - on a library whose files lie at more than one level;
# - on a target that links a library of a higher level than its own (the highest level of its
#   files), also through a generator expression;
# - on a library declared without WIDGETS that reaches QtWidgets through its links, directly
#   (also linked after its declaration) or through what a library it links passes on;
# - on a target of the product's folders that searches a folder of the source tree holding
#   another library's files, or another library's include root, for headers: a header reaches
#   another library only through the link that gives its include root.
# The .cpp files are found again whenever the build runs, so a file added since the last
# configure fails the next build the same way.
function(ferrow_check_tree)
    get_property(_scheduled GLOBAL PROPERTY FERROW_TREE_CHECK_SCHEDULED)
    if(NOT _scheduled)
        set_property(GLOBAL PROPERTY FERROW_TREE_CHECK_SCHEDULED ON)
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _ferrow_check_tree_now)
    endif()
endfunction()

function(_ferrow_check_tree_now)
    # Calls deferred to the same end after this one's scheduling may still add targets: check
    # after them.
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} GET_CALL_IDS _later)
    if(_later)
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _ferrow_check_tree_now)
        return()
    endif()
    _ferrow_all_targets(_targets ${PROJECT_SOURCE_DIR})
    set(_compiled)
    set(_uncovered)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(_source_dir ${_target} SOURCE_DIR)
        if(NOT _source_dir STREQUAL PROJECT_SOURCE_DIR)
            ferrow_level_of(_folder_level "${_source_dir}/")
            file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_source_dir}/CMakeLists.txt")
            if(_folder_level STREQUAL "-1")
                list(APPEND _uncovered "${_relative} (${_target})")
            endif()
            get_target_property(_declared ${_target} FERROW_DECLARED_LEVEL)
            if(_folder_level MATCHES "^[0-9]+$" AND _type MATCHES "^(SHARED|STATIC|MODULE|OBJECT)_LIBRARY$"
                    AND NOT _declared MATCHES "^[0-9]+$")
                message(FATAL_ERROR "${_relative} declares the library ${_target} without ferrow_add_library: "
                    "every library of the product states its level and whether it may use widgets there.")
            endif()
        endif()
        if(_type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        _ferrow_target_sources(_paths ${_target})
        list(APPEND _compiled ${_paths})
        set(_levels)
        foreach(_path IN LISTS _paths)
            string(FIND "${_path}" "${PROJECT_BINARY_DIR}/" _generated)
            if(_generated EQUAL 0)
                continue()
            endif()
            ferrow_level_of(_level "${_path}")
            if(_level STREQUAL "-1")
                file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_path}")
                list(APPEND _uncovered "${_relative} (${_target})")
            elseif(_level MATCHES "^[0-9]+$" AND NOT _level IN_LIST _levels)
                list(APPEND _levels ${_level})
                set(_example_${_level} "${_path}")
            endif()
        endforeach()
        # (A list of the one level 0 is false to if(NOT): compare it with the empty string.)
        if(_levels STREQUAL "")
            continue()
        endif()
        list(SORT _levels COMPARE NATURAL)
        list(LENGTH _levels _count)
        if(_count GREATER 1 AND _type MATCHES "LIBRARY")
            set(_files)
            foreach(_level IN LISTS _levels)
                list(APPEND _files "level ${_level}: ${_example_${_level}}")
            endforeach()
            list(JOIN _files "\n  " _files)
            message(FATAL_ERROR "${_target} holds files of several levels (${FERROW_LEVEL_TABLE}):\n  ${_files}\n"
                "A library lies at one level: split it.")
        endif()
        list(GET _levels -1 _level)
        set_property(TARGET ${_target} PROPERTY FERROW_LEVEL ${_level})
    endforeach()
    if(_uncovered)
        list(JOIN _uncovered "\n  " _uncovered)
        message(FATAL_ERROR "These files lie in no row of ${FERROW_LEVEL_TABLE}, so no level holds them:\n"
            "  ${_uncovered}\nGive their folder its row (its level, and \"root\" when its headers are included from it).")
    endif()
    foreach(_target IN LISTS _targets)
        get_target_property(_level ${_target} FERROW_LEVEL)
        if(NOT _level MATCHES "^[0-9]+$")
            continue()
        endif()
        _ferrow_linked_targets(_links ${_target})
        foreach(_link IN LISTS _links)
            get_target_property(_link_level ${_link} FERROW_LEVEL)
            if(_link_level MATCHES "^[0-9]+$" AND _link_level GREATER _level)
                get_target_property(_source_dir ${_target} SOURCE_DIR)
                file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_source_dir}/CMakeLists.txt")
                message(FATAL_ERROR "${_target} (level ${_level}) links ${_link} (level ${_link_level}) in ${_relative}; "
                    "a target links only libraries of its own level or below (${FERROW_LEVEL_TABLE}).")
            endif()
        endforeach()
    endforeach()
    foreach(_target IN LISTS _targets)
        get_target_property(_declared ${_target} FERROW_DECLARED_LEVEL)
        get_target_property(_widgets ${_target} FERROW_WIDGETS)
        if(NOT _declared MATCHES "^[0-9]+$" OR _widgets)
            continue()
        endif()
        _ferrow_reached_targets(_reached ${_target})
        foreach(_widgets_target Qt6::Widgets Qt::Widgets)
            if(TARGET ${_widgets_target})
                get_target_property(_aliased ${_widgets_target} ALIASED_TARGET)
                if(_aliased)
                    set(_widgets_target ${_aliased})
                endif()
                if(_widgets_target IN_LIST _reached)
                    get_target_property(_source_dir ${_target} SOURCE_DIR)
                    file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_source_dir}/CMakeLists.txt")
                    message(FATAL_ERROR "${_target} (${_relative}) reaches ${_widgets_target} through its links "
                        "but is not declared WIDGETS: only the libraries of ui/ folders and of rows marked "
                        "\"widgets\" use widgets (${FERROW_LEVEL_TABLE}).")
                endif()
            endif()
        endforeach()
    endforeach()
    # Which library each file of the source tree belongs to, for the include folders below.
    set(_owned_files)
    set(_owners)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(NOT _type MATCHES "LIBRARY$")
            continue()
        endif()
        _ferrow_target_sources(_paths ${_target})
        foreach(_path IN LISTS _paths)
            list(APPEND _owned_files "${_path}")
            list(APPEND _owners ${_target})
        endforeach()
    endforeach()
    foreach(_target IN LISTS _targets)
        get_target_property(_source_dir ${_target} SOURCE_DIR)
        ferrow_level_of(_folder_level "${_source_dir}/")
        if(NOT _folder_level MATCHES "^[0-9]+$")
            continue()
        endif()
        _ferrow_source_include_folders(_folders ${_target})
        foreach(_folder IN LISTS _folders)
            set(_other "")
            set(_example "")
            string(FIND "${_folder}/" "${PROJECT_BINARY_DIR}/include/" _in_roots)
            if(_in_roots EQUAL 0)
                file(RELATIVE_PATH _root "${PROJECT_BINARY_DIR}/include" "${_folder}")
                string(REGEX REPLACE "/.*" "" _root "${_root}")
                if(NOT _root STREQUAL _target AND NOT _root STREQUAL "")
                    set(_other ${_root})
                    set(_example "its include root")
                endif()
            else()
                string(FIND "${_folder}/" "${PROJECT_BINARY_DIR}/" _in_build)
                string(FIND "${_folder}/" "${PROJECT_SOURCE_DIR}/" _in_tree)
                if(_in_build EQUAL 0 OR NOT _in_tree EQUAL 0)
                    continue()
                endif()
                foreach(_file _owner IN ZIP_LISTS _owned_files _owners)
                    string(FIND "${_file}" "${_folder}/" _below)
                    if(_below EQUAL 0 AND NOT _owner STREQUAL _target)
                        set(_other ${_owner})
                        file(RELATIVE_PATH _example "${PROJECT_SOURCE_DIR}" "${_file}")
                        break()
                    endif()
                endforeach()
            endif()
            if(NOT _other STREQUAL "")
                file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_source_dir}/CMakeLists.txt")
                message(FATAL_ERROR "${_target} (${_relative}) searches ${_folder} for headers, which holds "
                    "${_other}'s files (${_example}): a target finds another library's headers only in "
                    "that library's include root, by linking it.")
            endif()
        endforeach()
    endforeach()
    set(_patterns)
    foreach(_folder IN LISTS FERROW_PRODUCT_FOLDERS)
        list(APPEND _patterns "${PROJECT_SOURCE_DIR}/${_folder}/*.cpp")
    endforeach()
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_patterns})
    if(_compiled)
        list(REMOVE_ITEM _files ${_compiled})
    endif()
    set(_orphans)
    foreach(_file IN LISTS _files)
        file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_file}")
        list(APPEND _orphans "${_relative}")
    endforeach()
    if(_orphans)
        list(JOIN _orphans "\n  " _orphans)
        message(FATAL_ERROR "These files belong to no target, so nothing would compile them:\n  ${_orphans}\n"
            "Give their folder its CMakeLists.txt (source/README.md: ferrow_add_subsystem) or add them to their library.")
    endif()
endfunction()

# ferrow_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                 [OWN_SESSION] [PER_CASE] [SHARDS <n>] [TIMEOUT <seconds>]
#                 [PROPERTIES <CTest property> <value> ...])
# One GoogleTest executable. CTest runs it whole, as one test named <name>; with SHARDS, as <n>
# tests <name>/1of<n> ... that each run a share of its cases (GoogleTest's GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), so that a long program spreads over the cores. GoogleTest prints each case
# as it starts ("[ RUN      ] Suite.Case") and each failure ("[  FAILED  ] Suite.Case"), so the
# output of a failed, crashed or timed-out run names its case.
# Each runs through scripts/with-test-folder (a temporary folder of its own, whatever it left
# mounted there detached when it ends or is killed); OWN_SESSION runs the program (each shard,
# each case) in a desktop session of its own as well.
# PER_CASE (and the FERROW_TEST_PER_CASE option for every program) registers each case as a CTest
# test of its own, <name>.Suite.Case, in a process of its own: for a program whose cases cannot
# run one after another in one process, and for picking single cases with `ctest -R`.
# TIMEOUT bounds one CTest test (default: 120 s for a case, 600 s for a program or shard, five
# times that in a sanitizer build).
function(ferrow_add_test name)
    cmake_parse_arguments(ARG "OWN_SESSION;PER_CASE" "SHARDS;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    ferrow_set_warnings(${name})
    ferrow_test_compile_options(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ferrow_test_support GTest::gtest GTest::gmock)
    # Every program runs through scripts/with-test-folder (prefixed to add_test's command and to
    # the discovery's): a temporary folder of its own, and what it left mounted there detached
    # however it ended, so that a program killed at its time-out while a thread waited on its own
    # FUSE mount ends and CTest goes on. OWN_SESSION runs that in a desktop session of its own
    # (bus, keyring, home), for programs that act on what any process of the session announces.
    set(_runner "${PROJECT_SOURCE_DIR}/scripts/with-test-folder")
    if(ARG_OWN_SESSION)
        set(_runner "env;FERROW_TEST_SESSION=;${PROJECT_SOURCE_DIR}/scripts/with-test-session;${_runner}")
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_runner}")
    # The test main (tests/testing) sets QT_QPA_PLATFORM and the source/build folders itself.
    if(ARG_PER_CASE OR FERROW_TEST_PER_CASE)
        if(NOT ARG_TIMEOUT)
            math(EXPR ARG_TIMEOUT "120 * ${FERROW_TEST_TIMEOUT_FACTOR}")
        endif()
        # Listed when CTest starts (and again only after the program changed), so that switching
        # FERROW_TEST_PER_CASE needs no relinking.
        gtest_discover_tests(${name}
            TEST_PREFIX "${name}."
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            PROPERTIES
                LABELS "${ARG_LABELS}"
                TIMEOUT ${ARG_TIMEOUT}
                ${ARG_PROPERTIES})
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        math(EXPR ARG_TIMEOUT "600 * ${FERROW_TEST_TIMEOUT_FACTOR}")
    endif()
    if(NOT ARG_SHARDS OR ARG_SHARDS LESS_EQUAL 1)
        add_test(NAME ${name} COMMAND ${name})
        set(_tests ${name})
    else()
        set(_tests)
        math(EXPR _last "${ARG_SHARDS} - 1")
        foreach(_index RANGE ${_last})
            math(EXPR _number "${_index} + 1")
            set(_test "${name}/${_number}of${ARG_SHARDS}")
            add_test(NAME ${_test} COMMAND ${name})
            set_tests_properties(${_test} PROPERTIES ENVIRONMENT_MODIFICATION
                "GTEST_TOTAL_SHARDS=set:${ARG_SHARDS};GTEST_SHARD_INDEX=set:${_index}")
            list(APPEND _tests ${_test})
        endforeach()
    endif()
    set_tests_properties(${_tests} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# ---------------------------------------------------------------------------------------------
# Installed layout. The programs lie in <prefix>/bin; the suite's own shared libraries in a
# private folder <prefix>/lib/<architecture>/ferrow, which only the programs' run path ($ORIGIN)
# names; the files that come with the programs (keys, resource bundles, demo data) in
# <prefix>/share/ferrow, where platform's Paths::dataFile() looks for them beside the running
# program. The build tree has the same layout (build/bin, build/lib, build/share/ferrow), so a
# program started there finds its siblings and its files exactly as installed.
#
# Components: "runtime" is what `cmake --install` and the Debian package install; "development"
# (the local service and its demo data) and "benchmarks" are installed only when asked for
# (`cmake --install <build> --component development`).
# ---------------------------------------------------------------------------------------------
include(GNUInstallDirs)
# Debian keeps a package's private libraries in its architecture's library folder, whatever the
# prefix (GNUInstallDirs names that folder only for /usr).
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(FERROW_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/ferrow")
else()
    set(FERROW_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/ferrow")
endif()
set(FERROW_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/ferrow")
set(FERROW_BUILD_BINDIR "${PROJECT_BINARY_DIR}/bin")
set(FERROW_BUILD_LIBDIR "${PROJECT_BINARY_DIR}/lib")
set(FERROW_BUILD_DATADIR "${PROJECT_BINARY_DIR}/share/ferrow")
# The private library folder as seen from the programs' folder.
file(RELATIVE_PATH _ferrow_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${FERROW_INSTALL_LIBDIR}")
set(FERROW_PROGRAM_INSTALL_RPATH "$ORIGIN/${_ferrow_bin_to_lib}")

# Installs a component's files; anything but "runtime" only on request.
function(_ferrow_install_component out component)
    if(component STREQUAL "runtime")
        set(${out} COMPONENT runtime PARENT_SCOPE)
    else()
        set(${out} COMPONENT ${component} EXCLUDE_FROM_ALL PARENT_SCOPE)
    endif()
endfunction()

# ferrow_install_program(<target> [DESKTOP <file.desktop>] [ICONS <folder>] [MIME <file.xml>]
#                        [COMPONENT <component>])
# A program of the suite: built into build/bin and installed into <prefix>/bin with the run path
# of the private library folder. DESKTOP is its desktop entry (share/applications; name it
# after the program's identifier, e.g. com.brindlecove.FerrowOSX.desktop), ICONS a folder laid
# out like the hicolor theme (48x48/apps/<name>.png, scalable/apps/<name>.svg, ...), MIME a
# shared-mime-info package for the file types it opens. COMPONENT defaults to "runtime"; the
# install check (tests/packaging) expects every program in build/bin to be installed by some
# component.
function(ferrow_install_program target)
    cmake_parse_arguments(ARG "" "DESKTOP;ICONS;MIME;COMPONENT" "" ${ARGN})
    if(NOT ARG_COMPONENT)
        set(ARG_COMPONENT runtime)
    endif()
    _ferrow_install_component(_component ${ARG_COMPONENT})
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${FERROW_BUILD_BINDIR}"
        INSTALL_RPATH "${FERROW_PROGRAM_INSTALL_RPATH}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${_component})
    if(ARG_DESKTOP)
        install(FILES ${ARG_DESKTOP} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications ${_component})
    endif()
    if(ARG_ICONS)
        install(DIRECTORY ${ARG_ICONS}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor ${_component})
    endif()
    if(ARG_MIME)
        install(FILES ${ARG_MIME} DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages ${_component})
    endif()
    set_property(GLOBAL APPEND PROPERTY FERROW_PROGRAMS ${target})
    if(ARG_COMPONENT STREQUAL "runtime")
        set_property(GLOBAL APPEND PROPERTY FERROW_RUNTIME_PROGRAMS ${target})
    endif()
endfunction()

# ferrow_install_library(<shared library target>)
# One of the suite's own shared libraries: built into build/lib, installed into the private
# library folder without its development link (no program outside the suite links it).
# Every symbol it uses must come from a library it links (-z defs): a call into a library that is
# only reached through another program's links fails here, not when a program loads it.
function(ferrow_install_library target)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${FERROW_BUILD_LIBDIR}"
        INSTALL_RPATH "$ORIGIN")
    target_link_options(${target} PRIVATE -Wl,-z,defs)
    install(TARGETS ${target} LIBRARY DESTINATION ${FERROW_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT runtime)
endfunction()

# ferrow_add_data(<destination> FILE <file> | DIRECTORY <folder> [COMPONENT <component>])
# A file or folder that a program reads at run time, as share/ferrow/<destination>: installed
# there, and linked into build/share/ferrow/<destination> so that the build tree sees the
# current file without a copy going stale.
function(ferrow_add_data destination)
    cmake_parse_arguments(ARG "" "FILE;DIRECTORY;COMPONENT" "" ${ARGN})
    if(NOT ARG_COMPONENT)
        set(ARG_COMPONENT runtime)
    endif()
    _ferrow_install_component(_component ${ARG_COMPONENT})
    get_filename_component(_name "${destination}" NAME)
    get_filename_component(_folder "${destination}" DIRECTORY)
    if(ARG_FILE)
        get_filename_component(_source "${ARG_FILE}" ABSOLUTE)
        if(NOT EXISTS "${_source}")
            message(FATAL_ERROR "ferrow_add_data(${destination}): ${_source} does not exist")
        endif()
        install(FILES "${_source}" DESTINATION "${FERROW_INSTALL_DATADIR}/${_folder}" RENAME "${_name}" ${_component})
    elseif(ARG_DIRECTORY)
        get_filename_component(_source "${ARG_DIRECTORY}" ABSOLUTE)
        install(DIRECTORY "${_source}/" DESTINATION "${FERROW_INSTALL_DATADIR}/${destination}" ${_component})
    else()
        message(FATAL_ERROR "ferrow_add_data(${destination}) needs FILE or DIRECTORY")
    endif()
    set(_link "${FERROW_BUILD_DATADIR}/${destination}")
    file(MAKE_DIRECTORY "${FERROW_BUILD_DATADIR}/${_folder}")
    file(REMOVE "${_link}")
    file(CREATE_LINK "${_source}" "${_link}" SYMBOLIC)
endfunction()

# ferrow_limit_automoc(<folder>)
# Turns AUTOMOC off for every target below <folder> none of whose files declares a meta-object
# (Q_OBJECT, Q_GADGET, Q_NAMESPACE): its files would be scanned and an empty mocs_compilation.cpp
# compiled for nothing, which adds up over the many test programs. Looks at the target's sources
# and at the header beside each source, as AUTOMOC does.
function(ferrow_limit_automoc folder)
    get_property(_targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
        get_target_property(_automoc ${_target} AUTOMOC)
        get_target_property(_sources ${_target} SOURCES)
        get_target_property(_source_dir ${_target} SOURCE_DIR)
        if(NOT _automoc OR NOT _sources)
            continue()
        endif()
        set(_needed OFF)
        foreach(_source ${_sources})
            if(_source MATCHES "^\\$<")
                continue()
            endif()
            get_filename_component(_path "${_source}" ABSOLUTE BASE_DIR "${_source_dir}")
            get_filename_component(_dir "${_path}" DIRECTORY)
            get_filename_component(_base "${_path}" NAME_WE)
            foreach(_file "${_path}" "${_dir}/${_base}.h")
                if(EXISTS "${_file}" AND NOT IS_DIRECTORY "${_file}")
                    file(STRINGS "${_file}" _hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
                    if(_hits)
                        set(_needed ON)
                        break()
                    endif()
                endif()
            endforeach()
            if(_needed)
                break()
            endif()
        endforeach()
        if(NOT _needed)
            set_target_properties(${_target} PROPERTIES AUTOMOC OFF)
        endif()
    endforeach()
    get_property(_subdirs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(_subdir ${_subdirs})
        ferrow_limit_automoc(${_subdir})
    endforeach()
endfunction()

# ferrow_library_headers(<library target> <base folder>)
# Gives a library an include root of its own, build/include/<target>/, which holds a link to each
# header (.h, .def) among the library's sources at its path below <base folder>
# ("support/HostTable.h" for libraries/support/HostTable.h with base libraries/). Code that links the library finds its
# headers there; a header of a library that is not linked is in no include root and cannot be
# found. The links are made anew at each configure, so a moved or removed header leaves none
# behind.
function(ferrow_library_headers target base)
    get_filename_component(_base "${base}" ABSOLUTE)
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_source_dir ${target} SOURCE_DIR)
    get_target_property(_type ${target} TYPE)
    set(_root "${PROJECT_BINARY_DIR}/include/${target}")
    file(REMOVE_RECURSE "${_root}")
    file(MAKE_DIRECTORY "${_root}")
    foreach(_source IN LISTS _sources)
        if(NOT _source MATCHES "\\.(h|def)$")
            continue()
        endif()
        get_filename_component(_path "${_source}" ABSOLUTE BASE_DIR "${_source_dir}")
        file(RELATIVE_PATH _relative "${_base}" "${_path}")
        if(_relative MATCHES "^\\.\\./")
            message(FATAL_ERROR "${target}: ${_path} is not below ${_base}")
        endif()
        get_filename_component(_folder "${_root}/${_relative}" DIRECTORY)
        file(MAKE_DIRECTORY "${_folder}")
        file(CREATE_LINK "${_path}" "${_root}/${_relative}" SYMBOLIC)
    endforeach()
    if(_type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${_root}")
    else()
        target_include_directories(${target} PUBLIC "${_root}")
    endif()
endfunction()

# ferrow_add_library(<target> LEVEL <n> [WIDGETS] [STATIC] BASE <folder> SOURCES <files...>
#                    [LIBS <targets...>] [PRIVATE_LIBS <targets...>])
# Every library of the product's code is declared so: a shared library of the suite (a static
# one with STATIC, which is not installed) with its own include root below <folder> (see
# ferrow_library_headers) and the project's warnings, linking LIBS for itself and its users and
# PRIVATE_LIBS for itself, nothing else. LEVEL is the level cmake/FerrowLevels.txt gives every
# one of its files, stated where the library is declared. WIDGETS lets it link QtWidgets; only
# the files of a ui/ folder or of a row marked "widgets" may be in such a library.
function(ferrow_add_library target)
    cmake_parse_arguments(ARG "WIDGETS;STATIC" "LEVEL;BASE" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ferrow_add_library(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_LEVEL MATCHES "^[0-9]+$" OR NOT ARG_BASE)
        message(FATAL_ERROR "ferrow_add_library(${target}) needs LEVEL <n> and BASE <folder>")
    endif()
    foreach(_source IN LISTS ARG_SOURCES)
        get_filename_component(_path "${_source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        string(FIND "${_path}" "${PROJECT_BINARY_DIR}/" _generated)
        if(_generated EQUAL 0)
            continue()
        endif()
        ferrow_level_of(_level "${_path}" _widgets)
        file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_path}")
        if(_level STREQUAL "-1")
            message(FATAL_ERROR "ferrow_add_library(${target}): ${_relative} lies in no row of ${FERROW_LEVEL_TABLE}")
        elseif(NOT _level STREQUAL ARG_LEVEL)
            message(FATAL_ERROR "ferrow_add_library(${target} LEVEL ${ARG_LEVEL}): ${_relative} is at level "
                "${_level} in ${FERROW_LEVEL_TABLE}")
        endif()
        if(ARG_WIDGETS AND NOT _widgets AND NOT _relative MATCHES "/ui/")
            message(FATAL_ERROR "ferrow_add_library(${target} WIDGETS): ${_relative} lies outside a ui/ folder, "
                "in a row of ${FERROW_LEVEL_TABLE} without \"widgets\"")
        endif()
    endforeach()
    foreach(_link IN LISTS ARG_LIBS ARG_PRIVATE_LIBS)
        if(_link STREQUAL "Qt6::Widgets" AND NOT ARG_WIDGETS)
            message(FATAL_ERROR "ferrow_add_library(${target}): links Qt6::Widgets without WIDGETS")
        endif()
    endforeach()
    if(ARG_STATIC)
        add_library(${target} STATIC ${ARG_SOURCES})
    else()
        add_library(${target} SHARED ${ARG_SOURCES})
        ferrow_install_library(${target})
    endif()
    ferrow_library_headers(${target} "${ARG_BASE}")
    target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    ferrow_set_warnings(${target})
    set_property(TARGET ${target} PROPERTY FERROW_DECLARED_LEVEL ${ARG_LEVEL})
    set_property(TARGET ${target} PROPERTY FERROW_WIDGETS ${ARG_WIDGETS})
endfunction()

# ferrow_add_subsystem(<Name> LEVEL <n> [WIDGETS] [LIBS <targets...>] [UI_LIBS <targets...>])
# One folder of the main program, the folder of the calling CMakeLists.txt, as its libraries
# (ferrow_add_library, each linking platform, QtCore and QtNetwork besides), with headers below
# source/ ("transfer/upload/FileUploadJob.h"):
#   <Name>   — every file of the folder and its sub-folders (.cpp, .h, .qrc) but those of ui/,
#              linking LIBS; without widgets unless WIDGETS (the application's own parts, which
#              keep no ui/ folder and show their windows themselves)
#   <Name>UI — the files of ui/ and its sub-folders, with widgets, linking <Name> and UI_LIBS;
#              made when the folder has a ui/ folder
# LEVEL is the folder's level in cmake/FerrowLevels.txt, stated where the subsystem is declared.
# A new file of the folder joins its library by itself at the next build. FerrowOSXApp links
# every library declared so.
function(ferrow_add_subsystem name)
    cmake_parse_arguments(ARG "WIDGETS" "LEVEL" "LIBS;UI_LIBS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ferrow_add_subsystem(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(_folder "${CMAKE_CURRENT_SOURCE_DIR}")
    ferrow_level_of(_level "${_folder}/")
    if(NOT "${ARG_LEVEL}" STREQUAL "${_level}")
        file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_folder}")
        message(FATAL_ERROR "ferrow_add_subsystem(${name}): ${_relative}/ is at level ${_level} in "
            "${FERROW_LEVEL_TABLE}, not \"${ARG_LEVEL}\"")
    endif()
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS "${_folder}/*.cpp" "${_folder}/*.h" "${_folder}/*.qrc")
    set(_ui_files ${_files})
    list(FILTER _files EXCLUDE REGEX "^${_folder}/ui/")
    list(FILTER _ui_files INCLUDE REGEX "^${_folder}/ui/")
    if(ARG_WIDGETS)
        set(_widgets WIDGETS)
    endif()
    set(_libs ${ARG_LIBS} platform Qt6::Core Qt6::Network)
    if(ARG_WIDGETS)
        list(APPEND _libs Qt6::Widgets platform_ui)
    endif()
    ferrow_add_library(${name} LEVEL ${ARG_LEVEL} ${_widgets} BASE "${PROJECT_SOURCE_DIR}/source" SOURCES ${_files}
        LIBS ${_libs})
    set_property(GLOBAL APPEND PROPERTY FERROW_SUBSYSTEM_LIBRARIES ${name})
    if(_ui_files)
        ferrow_add_library(${name}UI LEVEL ${ARG_LEVEL} WIDGETS BASE "${PROJECT_SOURCE_DIR}/source" SOURCES ${_ui_files}
            LIBS ${name} ${ARG_UI_LIBS} platform Qt6::Core Qt6::Network Qt6::Widgets platform_ui)
        set_property(GLOBAL APPEND PROPERTY FERROW_SUBSYSTEM_LIBRARIES ${name}UI)
    elseif(ARG_UI_LIBS)
        message(FATAL_ERROR "ferrow_add_subsystem(${name}): UI_LIBS without a ui/ folder")
    endif()
endfunction()
