# The Microsoft Edge WebView2 SDK: the NuGet package pinned in cmake/webview2/pin.cmake (id,
# version and SHA-512), downloaded from NuGet's package API and extracted into the build folder.
#
# WEBVIEW2_PACKAGE_DIR   an already extracted Microsoft.Web.WebView2 package to use instead (offline
#                        builds, or Visual Studio's NuGet folder); empty to download
# WEBVIEW2_NUGET_SOURCE  the service index of the NuGet source to download from
# Result: the target WebView2::headers (include folder, as a system folder), WebView2_VERSION,
# WebView2_LOADER_DLL (the x64 or arm64 WebView2Loader.dll to place beside the program).

get_filename_component(webview2_pin "${CMAKE_CURRENT_LIST_DIR}/../webview2/pin.cmake" ABSOLUTE)
include("${webview2_pin}") # also makes a new pin re-run the configure
set(WebView2_VERSION "${WEBVIEW2_PIN_VERSION}")

set(WEBVIEW2_PACKAGE_DIR "" CACHE PATH
    "An extracted Microsoft.Web.WebView2 package (offline builds); empty to download it from NuGet")
set(WEBVIEW2_NUGET_SOURCE "https://api.nuget.org/v3/index.json" CACHE STRING
    "The service index of the NuGet source the WebView2 SDK is downloaded from")

set(webview2_trusted "")
if(WEBVIEW2_PACKAGE_DIR)
  set(webview2_root "${WEBVIEW2_PACKAGE_DIR}")
else()
  string(TOLOWER "${WEBVIEW2_PIN_ID}" webview2_id)
  string(TOLOWER "${WEBVIEW2_PIN_VERSION}" webview2_version)
  set(webview2_dir "${PROJECT_BINARY_DIR}/webview2")
  set(webview2_root "${webview2_dir}/${webview2_id}.${webview2_version}")
  if(EXISTS "${webview2_root}/.pinned-sha512")
    file(READ "${webview2_root}/.pinned-sha512" webview2_trusted)
  endif()
endif()

# Downloaded and extracted under temporary names, then renamed: the folder that a later configure
# trusts exists only complete, with the digest it was checked against. Not in a function: a
# failing file() there would end the function before it could clean up and say why.
if(NOT WEBVIEW2_PACKAGE_DIR AND NOT webview2_trusted STREQUAL WEBVIEW2_PIN_SHA512)
  set(webview2_source "${WEBVIEW2_NUGET_SOURCE}")
  set(webview2_index "${webview2_dir}/index.json.part")
  set(webview2_nupkg "${webview2_root}.nupkg.part")
  set(webview2_partial "${webview2_root}.part")
  set(webview2_offline "For an offline build, configure with -DWEBVIEW2_PACKAGE_DIR=...")
  file(REMOVE_RECURSE "${webview2_root}" "${webview2_partial}" "${webview2_nupkg}")
  file(MAKE_DIRECTORY "${webview2_dir}")

  # NuGet's documentation has clients take the base address of package content (the "flat
  # container") from the source's service index rather than assume it.
  file(DOWNLOAD "${webview2_source}" "${webview2_index}" STATUS webview2_status TLS_VERIFY ON)
  list(GET webview2_status 0 webview2_code)
  if(NOT webview2_code EQUAL 0)
    file(REMOVE "${webview2_index}")
    string(REGEX REPLACE "^[0-9]+;\"?([^\"]*)\"?$" "\\1" webview2_why "${webview2_status}")
    message(FATAL_ERROR "could not read the NuGet service index ${webview2_source}: "
                        "${webview2_why}\n${webview2_offline}")
  endif()
  file(READ "${webview2_index}" webview2_index_text)
  file(REMOVE "${webview2_index}")
  string(JSON webview2_count ERROR_VARIABLE webview2_error
         LENGTH "${webview2_index_text}" resources)
  if(webview2_error OR webview2_count EQUAL 0)
    message(FATAL_ERROR "the NuGet service index ${webview2_source} lists no resources")
  endif()
  set(webview2_base "")
  math(EXPR webview2_last "${webview2_count} - 1")
  foreach(webview2_i RANGE ${webview2_last})
    string(JSON webview2_type ERROR_VARIABLE webview2_error
           GET "${webview2_index_text}" resources ${webview2_i} "@type")
    if(webview2_type STREQUAL "PackageBaseAddress/3.0.0")
      string(JSON webview2_base ERROR_VARIABLE webview2_error
             GET "${webview2_index_text}" resources ${webview2_i} "@id")
      break()
    endif()
  endforeach()
  if(NOT webview2_base)
    message(FATAL_ERROR "the NuGet service index ${webview2_source} has no "
                        "PackageBaseAddress/3.0.0 resource")
  endif()
  string(REGEX REPLACE "/+$" "" webview2_base "${webview2_base}")
  string(JOIN "/" webview2_url "${webview2_base}" "${webview2_id}" "${webview2_version}"
         "${webview2_id}.${webview2_version}.nupkg")

  message(STATUS "Downloading ${WEBVIEW2_PIN_ID} ${WEBVIEW2_PIN_VERSION} from ${webview2_url}")
  file(DOWNLOAD "${webview2_url}" "${webview2_nupkg}" EXPECTED_HASH "SHA512=${WEBVIEW2_PIN_SHA512}"
       STATUS webview2_status TLS_VERIFY ON)
  list(GET webview2_status 0 webview2_code)
  if(NOT webview2_code EQUAL 0)
    file(REMOVE "${webview2_nupkg}")
    string(REGEX REPLACE "^[0-9]+;\"?([^\"]*)\"?$" "\\1" webview2_why "${webview2_status}")
    message(FATAL_ERROR "downloading the WebView2 SDK from ${webview2_url} failed: "
                        "${webview2_why}\nThe SHA-512 is pinned in ${webview2_pin}. "
                        "${webview2_offline}")
  endif()

  # An extraction error is reported by the command itself; the check below stops the configure.
  file(ARCHIVE_EXTRACT INPUT "${webview2_nupkg}" DESTINATION "${webview2_partial}")
  file(REMOVE "${webview2_nupkg}")
  if(NOT EXISTS "${webview2_partial}/build/native/include/WebView2.h")
    file(REMOVE_RECURSE "${webview2_partial}")
    message(FATAL_ERROR "the package from ${webview2_url} did not extract to a WebView2 SDK")
  endif()
  file(WRITE "${webview2_partial}/.pinned-sha512" "${WEBVIEW2_PIN_SHA512}")
  file(RENAME "${webview2_partial}" "${webview2_root}")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
  set(webview2_arch arm64)
else()
  set(webview2_arch x64)
endif()
# Not cached: a new pin must never find the previous version's files.
find_path(WebView2_INCLUDE_DIR WebView2.h PATHS "${webview2_root}/build/native/include"
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
find_file(WebView2_LOADER_DLL WebView2Loader.dll PATHS "${webview2_root}/build/native/${webview2_arch}"
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(WebView2
  REQUIRED_VARS WebView2_INCLUDE_DIR WebView2_LOADER_DLL
  VERSION_VAR WebView2_VERSION)

if(WebView2_FOUND AND NOT TARGET WebView2::headers)
  add_library(WebView2::headers INTERFACE IMPORTED)
  # A system folder: the SDK header's MSVC pragmas raise no warnings in our files.
  target_include_directories(WebView2::headers SYSTEM INTERFACE "${WebView2_INCLUDE_DIR}")
  if(MINGW)
    target_include_directories(WebView2::headers SYSTEM INTERFACE
                               "${CMAKE_CURRENT_LIST_DIR}/../compat/mingw")
  endif()
endif()
