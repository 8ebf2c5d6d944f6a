# The Microsoft Edge WebView2 SDK, restored from NuGet by `dotnet restore` of
# cmake/webview2/restore.csproj (which pins the version) into the build folder.
#
# WEBVIEW2_PACKAGE_DIR  an already extracted Microsoft.Web.WebView2 package to use instead (for
#                       example Visual Studio's NuGet folder); empty to restore
# Result: the target WebView2::headers (include folder, as a system folder), WebView2_VERSION,
# WebView2_LOADER_DLL (the x64 or arm64 WebView2Loader.dll to place beside the program).

set(webview2_restore_project "${CMAKE_CURRENT_LIST_DIR}/../webview2/restore.csproj")
file(READ "${webview2_restore_project}" webview2_project_text)
if(NOT webview2_project_text MATCHES "Include=\"Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"")
  message(FATAL_ERROR "no Microsoft.Web.WebView2 version pinned in ${webview2_restore_project}")
endif()
set(WebView2_VERSION "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${webview2_restore_project}")

set(WEBVIEW2_PACKAGE_DIR "" CACHE PATH
    "An extracted Microsoft.Web.WebView2 package; empty to restore it with dotnet")

if(WEBVIEW2_PACKAGE_DIR)
  set(webview2_root "${WEBVIEW2_PACKAGE_DIR}")
else()
  set(webview2_restore_dir "${PROJECT_BINARY_DIR}/webview2")
  # NuGet lays packages out in lower case.
  set(webview2_root "${webview2_restore_dir}/packages/microsoft.web.webview2/${WebView2_VERSION}")
  if(NOT EXISTS "${webview2_root}/build/native/include/WebView2.h")
    find_program(DOTNET_EXECUTABLE dotnet)
    if(NOT DOTNET_EXECUTABLE)
      message(FATAL_ERROR "the .NET SDK (dotnet) is needed to restore the WebView2 SDK "
                          "${WebView2_VERSION} from NuGet; or set WEBVIEW2_PACKAGE_DIR")
    endif()
    message(STATUS "Restoring Microsoft.Web.WebView2 ${WebView2_VERSION} with ${DOTNET_EXECUTABLE}")
    # The intermediate folder goes to the build folder too, so the source tree stays clean.
    execute_process(
      COMMAND "${DOTNET_EXECUTABLE}" restore "${webview2_restore_project}"
              --packages "${webview2_restore_dir}/packages"
              "-p:BaseIntermediateOutputPath=${webview2_restore_dir}/obj/"
      RESULT_VARIABLE webview2_restore_result
      OUTPUT_VARIABLE webview2_restore_output
      ERROR_VARIABLE webview2_restore_output)
    if(NOT webview2_restore_result EQUAL 0)
      message(FATAL_ERROR "dotnet restore of the WebView2 SDK failed (${webview2_restore_result}):\n"
                          "${webview2_restore_output}")
    endif()
  endif()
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
