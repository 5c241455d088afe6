# The host tables "hosts.dat", built from readable JSON by ferrow-hosts-dat under the data key:
#   development — the local service (scripts/run serves it on localhost:18080); always built
#   production  — the service's own hosts; built only for FERROW_HOST_TABLE=production, from
#                 FERROW_PRODUCTION_HOST_TABLE: the release's JSON with the real client
#                 credentials, kept outside the repository (production.example.json shows its
#                 form). A build without it stops here instead of shipping a table that cannot
#                 sign in.
# Each is built into <build>/libraries/hosts/<name>/hosts.dat; the one named by FERROW_HOST_TABLE
# is embedded in the program as ":/ferrow/hosts.dat".

set(FERROW_DEVELOPMENT_HOST_TABLE "${CMAKE_CURRENT_LIST_DIR}/development.json"
    CACHE FILEPATH "Readable JSON of the development host table")
set(FERROW_PRODUCTION_HOST_TABLE "" CACHE FILEPATH
    "Readable JSON of the production host table, with the real client credentials (kept outside the repository)")
if(FERROW_DEVELOPMENT)
    set(_ferrow_default_table development)
    set(_ferrow_default_host "localhost:18080")
else()
    set(_ferrow_default_table production)
    set(_ferrow_default_host "")
endif()
set(FERROW_HOST_TABLE "${_ferrow_default_table}" CACHE STRING "Host table built into the program (development or production)")
set_property(CACHE FERROW_HOST_TABLE PROPERTY STRINGS development production)
# The program's default host ("MCSDefaultHostDomainName"); empty leaves the built-in domain.
set(FERROW_DEFAULT_HOST_DOMAIN_NAME "${_ferrow_default_host}" CACHE STRING "Default host of the main program")

# Stops the configuration unless `file` is a table whose every host has its client credentials.
# ferrow-hosts-dat checks the same again when it builds the table.
function(ferrow_require_host_table_credentials file)
    if(NOT file OR NOT EXISTS "${file}")
        message(FATAL_ERROR "FERROW_HOST_TABLE is production, but FERROW_PRODUCTION_HOST_TABLE does not name "
            "the release's host table (\"${file}\"). Point it at the JSON with the real client credentials; "
            "libraries/support/hosts/production.example.json shows its form.")
    endif()
    file(READ "${file}" _json)
    string(JSON _count ERROR_VARIABLE _error LENGTH "${_json}")
    if(_error)
        message(FATAL_ERROR "${file} is no JSON object: ${_error}")
    endif()
    math(EXPR _last "${_count} - 1")
    foreach(_i RANGE ${_last})
        string(JSON _host MEMBER "${_json}" ${_i})
        if(_host STREQUAL "alias")
            continue()
        endif()
        foreach(_field client_id client_secret)
            string(JSON _value ERROR_VARIABLE _error GET "${_json}" "${_host}" "${_field}")
            if(_error OR _value STREQUAL "")
                message(FATAL_ERROR "${file}: host \"${_host}\" has no ${_field}; the production table "
                    "is built only with the real client credentials.")
            endif()
        endforeach()
    endforeach()
endfunction()

set(_ferrow_tables development)
if(FERROW_HOST_TABLE STREQUAL "production")
    ferrow_require_host_table_credentials("${FERROW_PRODUCTION_HOST_TABLE}")
    list(APPEND _ferrow_tables production)
    foreach(_key FERROW_DATA_KEY_FILE FERROW_PATH_CODEC_KEY_FILE)
        if("${${_key}}" MATCHES "\\.development$")
            message(WARNING "${_key} is still the development key of the local service (${${_key}}); "
                "a release points it at its own key file.")
        endif()
    endforeach()
elseif(NOT FERROW_HOST_TABLE STREQUAL "development")
    message(FATAL_ERROR "FERROW_HOST_TABLE must be development or production, not \"${FERROW_HOST_TABLE}\"")
endif()

foreach(_table ${_ferrow_tables})
    string(TOUPPER "${_table}" _upper)
    set(_out "${CMAKE_CURRENT_BINARY_DIR}/hosts/${_table}/hosts.dat")
    add_custom_command(
        OUTPUT "${_out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/hosts/${_table}"
        COMMAND ferrow-hosts-dat encrypt --key-file "${FERROW_DATA_KEY_FILE}" "${FERROW_${_upper}_HOST_TABLE}" "${_out}"
        DEPENDS ferrow-hosts-dat "${FERROW_${_upper}_HOST_TABLE}" "${FERROW_DATA_KEY_FILE}"
        COMMENT "Building the ${_table} host table"
        VERBATIM)
    list(APPEND _ferrow_host_tables "${_out}")
endforeach()
add_custom_target(ferrow_host_tables ALL DEPENDS ${_ferrow_host_tables})

qt_add_resources(FerrowOSXSupport ferrow_hosts
    PREFIX "/ferrow"
    BASE "${CMAKE_CURRENT_BINARY_DIR}/hosts/${FERROW_HOST_TABLE}"
    FILES "${CMAKE_CURRENT_BINARY_DIR}/hosts/${FERROW_HOST_TABLE}/hosts.dat")
target_compile_definitions(FerrowOSXSupport PRIVATE FERROW_DEFAULT_HOST_DOMAIN_NAME="${FERROW_DEFAULT_HOST_DOMAIN_NAME}")
