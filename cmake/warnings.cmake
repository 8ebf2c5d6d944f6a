# Warnings and sanitizers for the project's own targets only.
add_library(orvante_build_flags INTERFACE)

option(ORVANTE_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
# The two runtimes cannot share one process.
if(ORVANTE_SANITIZE AND ORVANTE_SANITIZE_THREAD)
  message(FATAL_ERROR "ORVANTE_SANITIZE and ORVANTE_SANITIZE_THREAD cannot be combined")
endif()

if(MSVC)
  target_compile_options(orvante_build_flags INTERFACE /W4 /permissive- /utf-8)
  if(ORVANTE_WERROR)
    target_compile_options(orvante_build_flags INTERFACE /WX)
  endif()
else()
  target_compile_options(orvante_build_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                       -Wnon-virtual-dtor -Wold-style-cast)
  if(ORVANTE_WERROR)
    target_compile_options(orvante_build_flags INTERFACE -Werror)
  endif()
  # The Windows release build is made at -Os, where GCC 12 takes values that std::optional holds
  # for uninitialised. The Linux builds keep the warning.
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(orvante_build_flags INTERFACE
                           $<$<CONFIG:Release,MinSizeRel>:-Wno-maybe-uninitialized>)
  endif()
endif()

if(ORVANTE_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "ORVANTE_SANITIZE is for GCC and Clang builds")
  endif()
  target_compile_options(orvante_build_flags INTERFACE -fsanitize=address,undefined
                                                       -fno-sanitize-recover=all
                                                       -fno-omit-frame-pointer)
  target_link_options(orvante_build_flags INTERFACE -fsanitize=address,undefined)
endif()

if(ORVANTE_SANITIZE_THREAD)
  if(MSVC)
    message(FATAL_ERROR "ORVANTE_SANITIZE_THREAD is for GCC and Clang builds")
  endif()
  target_compile_options(orvante_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(orvante_build_flags INTERFACE -fsanitize=thread)
endif()
