# Linux: one Debian package of the program's install component (data/linux), made by CPack.
# scripts/package-deb.sh builds it; tests/packages/deb_check.sh installs and tries it.
# Without a backend there is no program to package.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND TARGET orvante)
  # The identity comes from config/app.json, read by cmake/app_config.cmake.
  string(JSON orvante_package_name GET "${orvante_app}" package package_name)
  string(JSON orvante_package_authors GET "${orvante_app}" package authors)
  string(JSON orvante_package_summary GET "${orvante_app}" package description)
  string(JSON orvante_package_product GET "${orvante_app}" product_name)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME "${orvante_package_name}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_VENDOR "${orvante_package_authors}")
  # No contact address is given for the package, so the field names the authors only.
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${orvante_package_authors}")
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Left unset, CPack would append its own template text to the description.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "${orvante_package_summary}\n"
         "${orvante_package_product} en una ventana del escritorio, en el visor web del sistema "
         "(WebKitGTK).")
  # Depends from dpkg-shlibdeps on the installed program: the GTK 4 and WebKitGTK 6 libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Spell checking in the page's text fields needs a dictionary; the program falls back to
  # Spanish and English when the user's language has none.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-es | myspell-es, hunspell-en-us | hunspell-dictionary")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # NAME_VERSION_ARCH.deb, the architecture from dpkg
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  # Only the program's component goes in, whatever else of the tree has install rules.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};orvante;/")
  include(CPack)
endif()
