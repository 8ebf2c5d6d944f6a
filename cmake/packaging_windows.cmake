# The Windows packages of the program, made by the package_windows target into BUILD/packages:
# the per-user installer (packaging/windows/orvante.nsi, NSIS 3), a portable zip and the winget
# manifest, signed when the environment gives a certificate (packaging/windows/make_packages.py).
# Every value the packages show or write comes from here: config/app.json and the identifier the
# program was built with.
if(NOT TARGET orvante)
  return()
endif()

file(READ "${PROJECT_SOURCE_DIR}/config/app.json" orvante_windows_app)
string(JSON orvante_windows_product GET "${orvante_windows_app}" product_name)
string(JSON orvante_windows_publisher GET "${orvante_windows_app}" package authors)
string(JSON orvante_windows_description GET "${orvante_windows_app}" package description)

# The project version (from config/app.json) is three numbers, as the installer's version
# resource needs.
set(orvante_windows_version "${PROJECT_VERSION}")
# NSIS would read these characters as its own syntax inside the script's strings.
foreach(value "${orvante_windows_product}" "${orvante_windows_publisher}"
              "${orvante_windows_description}")
  if(value MATCHES "[\"$`]")
    message(FATAL_ERROR "'${value}' cannot be passed to NSIS (it holds \", $ or `)")
  endif()
endforeach()

# Where the winget manifest says the installer can be downloaded: the release host is not known
# to the build. {version} and {file} stand for the version and the installer's file name; the
# default's .invalid host (RFC 2606) can never resolve, and the packaging says so.
set(ORVANTE_WINGET_INSTALLER_URL "https://descargas.example.invalid/orvante/{version}/{file}"
    CACHE STRING "Address of the released installer in the winget manifest ({version}, {file})")
# The manifest must name a license and the project states none: a release sets its own terms.
set(ORVANTE_WINGET_LICENSE "Propietaria" CACHE STRING "License field of the winget manifest")
string(JSON orvante_windows_winget_id GET "${orvante_windows_app}" package winget_identifier)
string(JSON orvante_windows_moniker GET "${orvante_windows_app}" package package_name)

set(orvante_windows_dir "${PROJECT_BINARY_DIR}/packages")
set(orvante_windows_script "${PROJECT_SOURCE_DIR}/packaging/windows/orvante.nsi")
set(orvante_windows_maker "${PROJECT_SOURCE_DIR}/packaging/windows/make_packages.py")
set(orvante_windows_icon "${PROJECT_SOURCE_DIR}/icons/icon.ico")
# Microsoft's loader as the SDK has it (already signed by Microsoft): it is never re-signed.
set(orvante_windows_loader "${ORVANTE_WEBVIEW2_LOADER_DLL}")

find_program(ORVANTE_MAKENSIS makensis DOC "NSIS 3 compiler of the Windows installer")
find_package(Python3 3.9 COMPONENTS Interpreter)
if(ORVANTE_MAKENSIS AND Python3_Interpreter_FOUND)
  # Always run: whether the packages are signed is decided by the environment of each run
  # (make_packages.py says how), so there is nothing to be up to date with.
  add_custom_target(package_windows
    COMMAND "${Python3_EXECUTABLE}" -B "${orvante_windows_maker}" build
            --out "${orvante_windows_dir}"
            --program "$<TARGET_FILE:orvante>"
            --exe-name "$<TARGET_FILE_NAME:orvante>"
            --loader "${orvante_windows_loader}"
            --icon "${orvante_windows_icon}"
            --script "${orvante_windows_script}"
            --makensis "${ORVANTE_MAKENSIS}"
            --product "${orvante_windows_product}"
            --version "${orvante_windows_version}"
            --publisher "${orvante_windows_publisher}"
            --description "${orvante_windows_description}"
            --identifier "${ORVANTE_APP_IDENTIFIER}"
            --winget-identifier "${orvante_windows_winget_id}"
            --moniker "${orvante_windows_moniker}"
            --license "${ORVANTE_WINGET_LICENSE}"
            --installer-url "${ORVANTE_WINGET_INSTALLER_URL}"
    DEPENDS orvante
    COMMENT "Windows packages in ${orvante_windows_dir}"
    VERBATIM)
else()
  add_custom_target(package_windows
    COMMAND "${CMAKE_COMMAND}" -E echo
            "makensis (NSIS 3) and python3 are needed: install them (Debian: nsis python3) and configure again"
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
endif()
