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

# Makes a shared library export what a .def file lists and nothing else. Each line of the file reads
# `function@bytes == exported_name`; Linux exports the function under its own name. The members of
# the CLASSES are exported too.
function(norvalib_exports target def_file)
  cmake_parse_arguments(ARG "" "" "CLASSES" ${ARGN})
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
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
