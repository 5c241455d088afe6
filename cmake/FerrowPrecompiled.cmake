# Precompiled headers (docs/build.md, "What keeps the build cheap").
#
# Most of a batch's compile time goes to the Qt, GoogleTest and standard headers, parsed again by
# each of the suite's ~250 translation units. A few shared headers are therefore precompiled once
# per kind of target, and every target of that kind reuses the one made for it
# (REUSE_FROM): a precompiled header per target would cost more than it saves, since most
# targets are a batch or two.
#
# The kinds, by what a target links (directly or through its libraries):
#   ferrow_pch_core          Qt Core, Network and D-Bus, and the standard library
#   ferrow_pch_widgets       the same and Qt Widgets
#   ferrow_pch_test          ferrow_pch_core and GoogleTest, compiled as test programs are
#                            (ferrow_test_compile_options), for the programs of ferrow_add_test
#   ferrow_pch_test_widgets  ferrow_pch_widgets and GoogleTest, the same
# Only targets that link `platform` take one: they share its QT_NO_KEYWORDS, which the Qt headers
# read. GCC uses a precompiled header only when everything that shaped it (macros the headers
# read, code-generation options) is the same in the compilation that uses it, and otherwise
# parses the header as text; -Winvalid-pch, which CMake passes, says so, and CI's -Werror fails on
# it, so a target that drifts from its kind is noticed rather than silently slow.
#
# The headers are those that most of the suite's files include. A file still includes what it
# uses: a build with FERROW_PRECOMPILED_HEADERS=OFF compiles the same files without them, and so
# do the benchmarks in every build.
option(FERROW_PRECOMPILED_HEADERS "Precompile the Qt, GoogleTest and standard headers once per kind of target" ON)

set(FERROW_PCH_CORE_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
    <map> <memory> <mutex> <optional> <string> <thread> <utility> <variant> <vector>
    <QByteArray> <QCoreApplication> <QCryptographicHash> <QDateTime> <QDBusConnection>
    <QDBusMessage> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
    <QJsonValue> <QList> <QLocale> <QMap> <QNetworkReply> <QObject> <QPointer> <QProcess>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer>
    <QUrl> <QUrlQuery> <QUuid> <QVariant> <QVariantMap>)
set(FERROW_PCH_WIDGETS_HEADERS
    <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QPainter>
    <QProgressBar> <QPushButton> <QStyle> <QToolButton> <QVBoxLayout> <QWidget>)
set(FERROW_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# ferrow_test_compile_options(<target>)
# How test programs are compiled: their own code with -Og, whose code generation takes a third
# less time than -O2's and which keeps every assertion and fortified call as it is. The libraries
# they test keep the build type's optimisation.
function(ferrow_test_compile_options target)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>")
    set_target_properties(${target} PROPERTIES FERROW_TEST_PROGRAM ON)
endfunction()

# The targets a target links, directly or through the libraries it links, by name.
function(_ferrow_link_closure out target)
    get_property(_known GLOBAL PROPERTY _FERROW_CLOSURE_${target} SET)
    if(_known)
        get_property(_closure GLOBAL PROPERTY _FERROW_CLOSURE_${target})
        set(${out} ${_closure} PARENT_SCOPE)
        return()
    endif()
    set(_closure)
    get_target_property(_type ${target} TYPE)
    set(_links)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(_direct ${target} LINK_LIBRARIES)
        if(_direct)
            list(APPEND _links ${_direct})
        endif()
    endif()
    get_target_property(_interface ${target} INTERFACE_LINK_LIBRARIES)
    if(_interface)
        list(APPEND _links ${_interface})
    endif()
    foreach(_link IN LISTS _links)
        if(_link MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
            set(_link "${CMAKE_MATCH_1}")
        endif()
        if(_link MATCHES "^\\$<" OR NOT TARGET "${_link}")
            continue()
        endif()
        get_target_property(_aliased "${_link}" ALIASED_TARGET)
        if(_aliased)
            set(_link "${_aliased}")
        endif()
        if(_link IN_LIST _closure)
            continue()
        endif()
        list(APPEND _closure "${_link}")
        _ferrow_link_closure(_below "${_link}")
        list(APPEND _closure ${_below})
        list(REMOVE_DUPLICATES _closure)
    endforeach()
    set_property(GLOBAL PROPERTY _FERROW_CLOSURE_${target} ${_closure})
    set(${out} ${_closure} PARENT_SCOPE)
endfunction()

# One target that holds a precompiled header for the targets of its kind. GCC refuses a
# precompiled header made with a macro that the compilation using it lacks, so the target takes
# only the definitions every target of its kind has (Qt Core's, QT_NO_KEYWORDS, GoogleTest's for
# tests) and of the other libraries just their include folders: the local service, for one,
# links no QtDBus and has no QT_DBUS_LIB.
function(_ferrow_pch_target name)
    cmake_parse_arguments(ARG "TEST" "" "LIBS;INCLUDES;HEADERS" ${ARGN})
    set(_source "${PROJECT_BINARY_DIR}/precompiled/${name}.cpp")
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/precompiled")
    file(CONFIGURE OUTPUT "${_source}" CONTENT "// The precompiled header's own target compiles nothing else.\n")
    add_library(${name} OBJECT "${_source}")
    # Built when a target that reuses it is.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON AUTOMOC OFF AUTORCC OFF AUTOUIC OFF
        UNITY_BUILD OFF)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    foreach(_library IN LISTS ARG_INCLUDES)
        target_include_directories(${name} SYSTEM PRIVATE
            "$<TARGET_PROPERTY:${_library},INTERFACE_INCLUDE_DIRECTORIES>")
    endforeach()
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
    ferrow_set_warnings(${name})
    if(ARG_TEST)
        ferrow_test_compile_options(${name})
    endif()
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# ferrow_precompile_headers(<folders...>)
# Called once every target is declared: gives each target below <folders> that links `platform`
# the precompiled header of its kind. A target opts out with the FERROW_NO_PRECOMPILED_HEADERS
# property.
function(ferrow_precompile_headers)
    if(NOT FERROW_PRECOMPILED_HEADERS)
        return()
    endif()
    set(_core_includes Qt6::Network Qt6::DBus)
    set(_widget_includes ${_core_includes} Qt6::Gui Qt6::Widgets)
    set(_test_libs Qt6::Core GTest::gtest GTest::gmock)
    _ferrow_pch_target(ferrow_pch_core LIBS Qt6::Core INCLUDES ${_core_includes}
        HEADERS ${FERROW_PCH_CORE_HEADERS})
    _ferrow_pch_target(ferrow_pch_widgets LIBS Qt6::Core INCLUDES ${_widget_includes}
        HEADERS ${FERROW_PCH_CORE_HEADERS} ${FERROW_PCH_WIDGETS_HEADERS})
    if(FERROW_BUILD_TESTS)
        _ferrow_pch_target(ferrow_pch_test TEST LIBS ${_test_libs} INCLUDES ${_core_includes}
            HEADERS ${FERROW_PCH_CORE_HEADERS} ${FERROW_PCH_TEST_HEADERS})
        _ferrow_pch_target(ferrow_pch_test_widgets TEST LIBS ${_test_libs} INCLUDES ${_widget_includes}
            HEADERS ${FERROW_PCH_CORE_HEADERS} ${FERROW_PCH_WIDGETS_HEADERS} ${FERROW_PCH_TEST_HEADERS})
    endif()
    set(_targets)
    foreach(_folder IN LISTS ARGN)
        _ferrow_all_targets(_below "${_folder}")
        list(APPEND _targets ${_below})
    endforeach()
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(NOT _type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
                OR _target MATCHES "^ferrow_pch_")
            continue()
        endif()
        get_target_property(_opt_out ${_target} FERROW_NO_PRECOMPILED_HEADERS)
        if(_opt_out)
            continue()
        endif()
        _ferrow_link_closure(_closure ${_target})
        if(NOT "platform" IN_LIST _closure)
            continue()
        endif()
        set(_kind ferrow_pch)
        get_target_property(_test ${_target} FERROW_TEST_PROGRAM)
        if(_test)
            set(_kind ${_kind}_test)
        endif()
        if("Qt6::Widgets" IN_LIST _closure)
            set(_kind ${_kind}_widgets)
        elseif(NOT _test)
            set(_kind ${_kind}_core)
        endif()
        target_precompile_headers(${_target} REUSE_FROM ${_kind})
    endforeach()
endfunction()
