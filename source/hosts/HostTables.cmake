# The host tables "hosts.dat", built from readable JSON by ferrow-hosts-dat under the data key:
#   development — the local service (scripts/run serves it on localhost:18080)
#   production  — the service's built-in domain; a release build points
#                 FERROW_PRODUCTION_HOST_TABLE at its own JSON with the real client secret, kept
#                 outside the repository
# Both are built into <build>/source/hosts/<name>/hosts.dat; the one named by FERROW_HOST_TABLE
# is embedded in the program as ":/ferrow/hosts.dat".

set(FERROW_DEVELOPMENT_HOST_TABLE "${CMAKE_CURRENT_SOURCE_DIR}/hosts/development.json"
    CACHE FILEPATH "Readable JSON of the development host table")
set(FERROW_PRODUCTION_HOST_TABLE "${CMAKE_CURRENT_SOURCE_DIR}/hosts/production.json"
    CACHE FILEPATH "Readable JSON of the production host table")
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

foreach(_table development production)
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
