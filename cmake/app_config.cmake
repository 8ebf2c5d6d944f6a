# Turns config/app.json and the page grant into a header of constants at configure time: the
# program reads no configuration at run time.

set(orvante_app_json "${PROJECT_SOURCE_DIR}/config/app.json")
set(orvante_grant_json "${PROJECT_SOURCE_DIR}/config/capabilities/principal.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${orvante_app_json}" "${orvante_grant_json}")

file(READ "${orvante_app_json}" orvante_app)
file(READ "${orvante_grant_json}" orvante_grant)

string(JSON orvante_default_frontend GET "${orvante_app}" frontend_source)
string(JSON orvante_default_identifier GET "${orvante_app}" app_identifier)
set(ORVANTE_FRONTEND_SOURCE "${orvante_default_frontend}" CACHE STRING
    "Address the window's page is loaded from")
set(ORVANTE_APP_IDENTIFIER "${orvante_default_identifier}" CACHE STRING
    "Reverse-domain application identifier (also names the web view's data folder)")

# C++ string literal of a configuration value.
function(orvante_literal out value)
  if(value MATCHES "[\r\n\t]")
    message(FATAL_ERROR "configuration value '${value}' holds a control character")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Literals of every element of a JSON array of strings, joined with ", ".
function(orvante_literal_list out json)
  string(JSON count LENGTH "${json}" ${ARGN})
  set(items "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${i})
      orvante_literal(literal "${item}")
      list(APPEND items "${literal}")
    endforeach()
  endif()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
  set(${out}_count ${count} PARENT_SCOPE)
endfunction()

foreach(key product_name app_version dev_address)
  string(JSON value GET "${orvante_app}" ${key})
  orvante_literal(orvante_config_${key} "${value}")
endforeach()
foreach(key authors description package_name)
  string(JSON value GET "${orvante_app}" package ${key})
  orvante_literal(orvante_config_package_${key} "${value}")
endforeach()
orvante_literal_list(orvante_config_icon_files "${orvante_app}" icon_files)

# The grant: one window pattern, then "plugin:" + area + "|" + command for every listed command.
string(JSON orvante_grant_windows LENGTH "${orvante_grant}" windows)
if(NOT orvante_grant_windows EQUAL 1)
  message(FATAL_ERROR "the page grant must name exactly one window pattern")
endif()
string(JSON orvante_grant_window GET "${orvante_grant}" windows 0)
orvante_literal(orvante_config_grant_window "${orvante_grant_window}")
string(JSON orvante_area_count LENGTH "${orvante_grant}" commands)
set(orvante_granted "")
set(orvante_config_granted_count 0)
math(EXPR orvante_last_area "${orvante_area_count} - 1")
foreach(a RANGE ${orvante_last_area})
  string(JSON area MEMBER "${orvante_grant}" commands ${a})
  string(JSON n LENGTH "${orvante_grant}" commands ${area})
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON command GET "${orvante_grant}" commands ${area} ${i})
    orvante_literal(literal "plugin:${area}|${command}")
    list(APPEND orvante_granted "${literal}")
    math(EXPR orvante_config_granted_count "${orvante_config_granted_count} + 1")
  endforeach()
endforeach()
list(JOIN orvante_granted ",\n    " orvante_config_granted)

# Writes FOLDER/orvante/app_config.hpp for one frontend address and identifier, so one build tree
# can hold programs for several deployments (the end-to-end tests need one for a local site).
function(orvante_write_app_config folder frontend identifier)
  # The identifier becomes a folder name: three lower-case labels, nothing that could leave the
  # data folder.
  if(NOT identifier MATCHES "^[a-z0-9-]+\\.[a-z0-9-]+\\.[a-z0-9-]+$")
    message(FATAL_ERROR "application identifier '${identifier}' is not three dot-separated "
                        "lower-case labels")
  endif()
  # The host of the frontend address, as the in-app host list of the new-window policy needs it.
  # The full parse happens when the context is built; a unit test checks that both agree.
  if(NOT frontend MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#@]*@)?(\\[[^]/?#]*\\]|[^]:/?#[]+)")
    message(FATAL_ERROR "frontend address '${frontend}' has no host")
  endif()
  string(TOLOWER "${CMAKE_MATCH_2}" host)

  orvante_literal(orvante_config_app_identifier "${identifier}")
  orvante_literal(orvante_config_frontend_source "${frontend}")
  orvante_literal(orvante_config_frontend_host "${host}")
  orvante_literal(orvante_config_frontend_www_host "www.${host}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/app_config.hpp.in"
                 "${folder}/orvante/app_config.hpp" @ONLY)
  message(STATUS "ORVANTE frontend: ${frontend} (host ${host}), identifier ${identifier}, "
                 "in ${folder}")
endfunction()

set(ORVANTE_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/version.h.in" "${ORVANTE_GENERATED_DIR}/orvante/version.h"
               @ONLY)
orvante_write_app_config("${ORVANTE_GENERATED_DIR}" "${ORVANTE_FRONTEND_SOURCE}"
                         "${ORVANTE_APP_IDENTIFIER}")
