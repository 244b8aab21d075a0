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
  target_link_libraries(telvo_deps INTERFACE
    winhttp bcrypt crypt32 ws2_32 mswsock advapi32 shell32 user32 z)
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
