# SPDX-License-Identifier: MIT
# The page, its images, the default wiki text and the fonts are compiled into
# the executable; nothing is read from disk at run time.
# Debian's interpreter: fonttools comes from Debian's packages.
if(EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TELVO_FONT_DIR ${CMAKE_BINARY_DIR}/fonts)
set(TELVO_FONT_FILES cg.woff2 cinzel.woff csc.woff2 manrope.woff)
set(_font_outputs "")
foreach(_f ${TELVO_FONT_FILES})
  list(APPEND _font_outputs ${TELVO_FONT_DIR}/${_f})
endforeach()
set(_font_modules ${CMAKE_SOURCE_DIR}/tools/fonts/node_modules)
add_custom_command(
  OUTPUT ${_font_outputs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/fonts/build_fonts.py
          --modules ${_font_modules} --out ${TELVO_FONT_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/fonts/build_fonts.py
          ${CMAKE_SOURCE_DIR}/tools/fonts/package-lock.json
  COMMENT "Building fonts from npm packages"
  VERBATIM)

file(GLOB_RECURSE _web_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
list(FILTER _web_files EXCLUDE REGEX "/web/fonts/")
set(_embed_args "")
# The built-in wiki names the server's web site, a build setting.
set(_wiki_src ${CMAKE_SOURCE_DIR}/web/wiki.md)
set(_wiki_out ${CMAKE_BINARY_DIR}/generated/wiki.md)
list(REMOVE_ITEM _web_files ${_wiki_src})
configure_file(${_wiki_src} ${_wiki_out} @ONLY)
list(APPEND _web_files ${_wiki_out})
foreach(_f ${_web_files})
  if(_f STREQUAL _wiki_out)
    set(_rel wiki.md)
  else()
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/web ${_f})
  endif()
  list(APPEND _embed_args "${_rel}=${_f}")
endforeach()
foreach(_f ${TELVO_FONT_FILES})
  list(APPEND _embed_args "fonts/${_f}=${TELVO_FONT_DIR}/${_f}")
endforeach()

set(_assets_cpp ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
add_custom_command(
  OUTPUT ${_assets_cpp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed.py ${_assets_cpp} ${_embed_args}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/embed.py ${_web_files} ${_font_outputs}
  COMMENT "Embedding web assets"
  VERBATIM)

add_library(telvo_assets STATIC ${_assets_cpp})
target_include_directories(telvo_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
