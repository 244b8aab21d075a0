# SPDX-License-Identifier: MIT
# One interface target carries every third-party dependency for both toolchains.
add_library(telvo_deps INTERFACE)
find_package(Threads REQUIRED)
target_compile_definitions(telvo_deps INTERFACE BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(telvo_deps INTERFACE Threads::Threads)

if(WIN32)
  # The header-only libraries live in the host's /usr/include; mingw must not
  # see the rest of that folder (glibc headers would shadow its own), so it gets
  # a folder holding links to just these.
  set(_hdr ${CMAKE_BINARY_DIR}/hdr)
  file(MAKE_DIRECTORY ${_hdr})
  foreach(_lib boost nlohmann fmt)
    if(NOT EXISTS /usr/include/${_lib})
      message(FATAL_ERROR "/usr/include/${_lib} is missing: run scripts/deps")
    endif()
    file(CREATE_LINK /usr/include/${_lib} ${_hdr}/${_lib} SYMBOLIC)
  endforeach()
  target_include_directories(telvo_deps SYSTEM INTERFACE ${_hdr})
  # No fmt library is packaged for mingw: fmt is compiled into each file.
  target_compile_definitions(telvo_deps INTERFACE FMT_HEADER_ONLY _WIN32_WINNT=0x0A00 WINVER=0x0A00
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(telvo_deps INTERFACE -static -static-libgcc -static-libstdc++)
  # The system DLLs that are not known DLLs are delay-loaded. A static import
  # is resolved before main, from the program's folder first (often
  # Downloads), where one planted under the system's name would win; a
  # delayed one is loaded on first use, after main has restricted loads to
  # the system folder. Their delay libraries are made from the toolchain's
  # import libraries: every name those export, as functions.
  find_program(TELVO_NM NAMES ${CMAKE_CXX_COMPILER_TARGET}-nm x86_64-w64-mingw32-nm REQUIRED)
  find_program(TELVO_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(_delay ${CMAKE_BINARY_DIR}/delay)
  file(MAKE_DIRECTORY ${_delay})
  set(_delay_libs "")
  foreach(_dll winhttp bcrypt crypt32 mswsock)
    find_library(_implib_${_dll} NAMES lib${_dll}.a REQUIRED NO_CACHE)
    set(_out ${_delay}/lib${_dll}_delay.a)
    if(NOT EXISTS ${_out} OR ${_implib_${_dll}} IS_NEWER_THAN ${_out})
      execute_process(COMMAND ${TELVO_NM} ${_implib_${_dll}} OUTPUT_VARIABLE _syms COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@]+" _names "${_syms}")
      list(TRANSFORM _names REPLACE " I __imp_" "")
      list(REMOVE_DUPLICATES _names)
      list(SORT _names)
      list(JOIN _names "\n" _exports)
      file(WRITE ${_delay}/${_dll}.def "LIBRARY ${_dll}.dll\nEXPORTS\n${_exports}\n")
      execute_process(COMMAND ${TELVO_DLLTOOL} --input-def ${_delay}/${_dll}.def --dllname ${_dll}.dll
        --output-delaylib ${_out} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND _delay_libs ${_out})
  endforeach()
  # delayimp: the loader routine the delayed calls go through.
  target_link_libraries(telvo_deps INTERFACE
    ${_delay_libs} delayimp ws2_32 advapi32 shell32 user32 z)
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(fmt REQUIRED)
  target_link_libraries(telvo_deps INTERFACE CURL::libcurl OpenSSL::Crypto ZLIB::ZLIB ${CMAKE_DL_LIBS})
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT TELVO_SANITIZE)
    # The release twin carries its C++ runtime like the Windows build does:
    # the shared libstdc++ alone costs over a megabyte of resident memory,
    # and the shared fmt would pull it in again.
    target_link_libraries(telvo_deps INTERFACE fmt::fmt-header-only)
    target_link_options(telvo_deps INTERFACE -static-libstdc++ -static-libgcc)
  else()
    # The compiled library: header-only fmt costs seconds in every file.
    target_link_libraries(telvo_deps INTERFACE fmt::fmt)
  endif()
  # Java runtimes for Linux come as .tar.gz. libarchive is loaded when one is
  # unpacked (pack/untar_posix.cpp): linked in, it and its dozen libraries
  # would sit in memory for the whole session. Only its headers are needed.
  find_package(LibArchive REQUIRED)
  target_include_directories(telvo_deps SYSTEM INTERFACE ${LibArchive_INCLUDE_DIRS})
endif()
