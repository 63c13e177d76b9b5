# vrisk_wayland_protocols(<target> <folder> <xml>...): a static library of
# the client code wayland-scanner generates from each protocol description,
# its headers included by path from the build's root:
# "<folder>/<name>-client-protocol.h".

# The generated code is C; a language is enabled for the directory that
# includes this, not inside a function.
enable_language(C)

function(vrisk_wayland_protocols target folder)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VRISK_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  pkg_get_variable(scanner wayland-scanner wayland_scanner)
  if(NOT scanner)
    find_program(scanner wayland-scanner REQUIRED)
  endif()

  set(generated ${PROJECT_BINARY_DIR}/${folder})
  set(sources)
  foreach(xml ${ARGN})
    get_filename_component(protocol ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${generated}/${protocol}-client-protocol.h ${generated}/${protocol}-protocol.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
      COMMAND ${scanner} client-header ${xml} ${generated}/${protocol}-client-protocol.h
      COMMAND ${scanner} private-code ${xml} ${generated}/${protocol}-protocol.c
      DEPENDS ${xml}
      COMMENT "wayland-scanner: ${protocol}"
      VERBATIM)
    list(APPEND sources ${generated}/${protocol}-client-protocol.h ${generated}/${protocol}-protocol.c)
  endforeach()

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::VRISK_WAYLAND_CLIENT)
endfunction()
