# norvalib_layer(NAME SOURCES ... [USES ...])
# One folder under src/, as the static library norvalib_NAME, built on the layers that it USES.
function(norvalib_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES" ${ARGN})
  add_library(norvalib_${name} STATIC ${ARG_SOURCES})
  list(TRANSFORM ARG_USES PREPEND norvalib_)
  target_link_libraries(norvalib_${name} PUBLIC ${ARG_USES})
endfunction()

# Gives a Windows binary the product's version resource.
function(norvalib_version_resource target)
  if(WIN32)
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource})
    target_sources(${target} PRIVATE ${resource})
  endif()
endfunction()

# Windows finds an export by binary search, and the linker sorts by the left side of each line. So
# the linker is given the lines the other way round, and the import library is made afterwards.
function(norvalib_dll_exports target def_file)
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(READ ${def_file} text)
  string(REGEX REPLACE "([^ \n]+) == ([^ \r\n]+)" "\\2 = \\1" text "${text}")
  file(CONFIGURE OUTPUT ${stem}.def CONTENT "@text@" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  target_sources(${target} PRIVATE ${stem}.def)

  get_target_property(type ${target} TYPE)
  if(type STREQUAL MODULE_LIBRARY)
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--output-def,${stem}.exports)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D DLLTOOL=${CMAKE_DLLTOOL} -D EXPORTS=${stem}.exports
            -D LIBRARY=$<TARGET_LINKER_FILE:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/import_library.cmake)
endfunction()

# Makes a shared library export what a .def file lists and nothing else. Each line of the file reads
# `function@bytes == exported_name`; Linux exports the function under its own name. The members of
# the CLASSES are exported too.
function(norvalib_exports target def_file)
  cmake_parse_arguments(ARG "" "" "CLASSES" ${ARGN})
  if(WIN32)
    norvalib_dll_exports(${target} ${def_file})
    set_target_properties(${target} PROPERTIES PREFIX "")
    return()
  endif()

  file(STRINGS ${def_file} names REGEX "==")
  list(TRANSFORM names REPLACE "^ *([A-Za-z0-9_]+)@.*" "\\1")
  foreach(class IN LISTS ARG_CLASSES)
    string(LENGTH ${class} length)
    list(APPEND names _ZN${length}${class}* _ZNK${length}${class}* _ZT?${length}${class})
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{ global: ${names}; local: *; };\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE LINKER:--version-script=${script} LINKER:-Bsymbolic)
endfunction()
