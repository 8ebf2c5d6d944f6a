# GoogleTest for the tests: the system's package in a native build; in a cross build, Debian's
# GoogleTest sources (package googletest) built with the cross compiler.
if(CMAKE_CROSSCOMPILING)
  set(ORVANTE_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
      "GoogleTest sources, built with the cross compiler for the tests of a cross build")
  if(NOT EXISTS "${ORVANTE_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${ORVANTE_GOOGLETEST_SOURCE} (Debian: "
                        "googletest, from scripts/install-windows-deps.sh); set "
                        "ORVANTE_GOOGLETEST_SOURCE")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${ORVANTE_GOOGLETEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest 1.11 and later name their targets GTest::... themselves.
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
  # Test lists are read under the emulator when CTest starts rather than after each link, so
  # the cross build itself needs no wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
else()
  find_package(GTest REQUIRED)
endif()
