# The Windows packages of the program, built by the package_windows target into BUILD/packages:
# the per-user installer (packaging/windows/orvante.nsi, NSIS 3) and a portable zip. Every value
# the installer shows or writes comes from here: config/app.json and the identifier the program
# was built with.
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

set(orvante_windows_dir "${PROJECT_BINARY_DIR}/packages")
set(orvante_windows_stem "${orvante_windows_product}-${orvante_windows_version}")
set(orvante_windows_setup "${orvante_windows_dir}/${orvante_windows_stem}-setup-x64.exe")
set(orvante_windows_zip "${orvante_windows_dir}/${orvante_windows_stem}-portable-x64.zip")
set(orvante_windows_script "${PROJECT_SOURCE_DIR}/packaging/windows/orvante.nsi")
set(orvante_windows_icon "${PROJECT_SOURCE_DIR}/icons/icon.ico")
set(orvante_windows_loader "$<TARGET_FILE_DIR:orvante>/WebView2Loader.dll")

find_program(ORVANTE_MAKENSIS makensis DOC "NSIS 3 compiler of the Windows installer")
if(ORVANTE_MAKENSIS)
  add_custom_command(
    OUTPUT "${orvante_windows_setup}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${orvante_windows_dir}"
    COMMAND "${ORVANTE_MAKENSIS}" -V2 -WX -INPUTCHARSET UTF8
            "-DPRODUCT_NAME=${orvante_windows_product}"
            "-DVERSION=${orvante_windows_version}"
            "-DPUBLISHER=${orvante_windows_publisher}"
            "-DDESCRIPTION=${orvante_windows_description}"
            "-DIDENTIFIER=${ORVANTE_APP_IDENTIFIER}"
            "-DEXE_NAME=$<TARGET_FILE_NAME:orvante>"
            "-DEXE_FILE=$<TARGET_FILE:orvante>"
            "-DLOADER_FILE=${orvante_windows_loader}"
            "-DICON_FILE=${orvante_windows_icon}"
            "-DOUT_FILE=${orvante_windows_setup}"
            "${orvante_windows_script}"
    DEPENDS orvante "$<TARGET_FILE:orvante>" "${orvante_windows_script}"
            "${orvante_windows_icon}"
    COMMENT "Windows installer ${orvante_windows_setup}"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT "${orvante_windows_setup}"
    COMMAND "${CMAKE_COMMAND}" -E echo
            "makensis (NSIS 3) was not found: install it (Debian: nsis) and configure again"
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
endif()

# The portable form: the program and its loader, nothing else, at the top of the archive.
add_custom_command(
  OUTPUT "${orvante_windows_zip}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${orvante_windows_dir}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${orvante_windows_zip}"
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${orvante_windows_zip}" --format=zip --
          "$<TARGET_FILE_NAME:orvante>" WebView2Loader.dll
  WORKING_DIRECTORY "$<TARGET_FILE_DIR:orvante>"
  DEPENDS orvante "$<TARGET_FILE:orvante>"
  COMMENT "Portable zip ${orvante_windows_zip}"
  VERBATIM)

add_custom_target(package_windows DEPENDS "${orvante_windows_setup}" "${orvante_windows_zip}")
