# The Velostra Tacemo developer kit for CMake. find_package(Tacemo) gives
# Tacemo::Tacemo, an interface target with the kit's headers and the
# platform libraries a program that uses them links. The kit lays this file
# out as lib/cmake/Tacemo/ beside include/, wherever it is unpacked.
get_filename_component(_tacemo_kit "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Tacemo::Tacemo)
  add_library(Tacemo::Tacemo INTERFACE IMPORTED)
  set_target_properties(Tacemo::Tacemo PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_tacemo_kit}/include"
    INTERFACE_LINK_LIBRARIES "strmiids;ole32;uuid")
endif()
set(Tacemo_INCLUDE_DIRS "${_tacemo_kit}/include")
set(Tacemo_IDL "${_tacemo_kit}/include/tacemo/tacemo.idl")
unset(_tacemo_kit)
