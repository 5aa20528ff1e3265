# Writes the application's information resource from build settings. A setting left empty is
# left out, so a reader falls through to its next source instead of taking "" as a value.
#
# Included by the build, or run on its own (`cmake -DHALVIC_INFO_OUTPUT=… -D<setting>=… -P`),
# which is how its test drives it.

set(HALVIC_INFO_SETTINGS
    HALVIC_EMAIL_BASE_URL
    HALVIC_EMAIL_CLOUD_BASE_URL
    HALVIC_EMAIL_PAGE_LIMIT
    HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY
    HALVIC_EMAIL_CLERK_PROXY_URL
    HALVIC_RELEASE_MANIFEST_URL
    HALVIC_KEYCHAIN_ACCESS_GROUP
)

# `value` as a JSON string literal.
function(halvic_json_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Writes `output` from HALVIC_INFO_VERSION, HALVIC_BUILD_NUMBER and the settings above; the file
# is touched only when its text changes, so an unchanged configuration rebuilds nothing.
function(halvic_write_info_json output)
    set(document "{}")
    set(fixed
        CFBundleIdentifier "com.halvicworks.email.mac"
        CFBundleName "halvic email"
        CFBundleShortVersionString "${HALVIC_INFO_VERSION}"
        CFBundleVersion "${HALVIC_BUILD_NUMBER}")
    while(fixed)
        list(POP_FRONT fixed key value)
        if(NOT value STREQUAL "")
            halvic_json_string(literal "${value}")
            string(JSON document SET "${document}" "${key}" "${literal}")
        endif()
    endwhile()
    foreach(key IN LISTS HALVIC_INFO_SETTINGS)
        if(DEFINED ${key} AND NOT "${${key}}" STREQUAL "")
            halvic_json_string(literal "${${key}}")
            string(JSON document SET "${document}" "${key}" "${literal}")
        endif()
    endforeach()
    file(WRITE "${output}.new" "${document}\n")
    file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
    file(REMOVE "${output}.new")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND HALVIC_INFO_OUTPUT)
    halvic_write_info_json("${HALVIC_INFO_OUTPUT}")
endif()
