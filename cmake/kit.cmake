# The developer kit as it is shipped, laid out in the build tree: include/,
# lib/cmake/Tacemo/ and lib/pkgconfig/. The examples build against it with
# find_package(Tacemo), as a program of the kit's users does; ./tacemo dist
# packs the same files.
set(TACEMO_KIT_DIR ${CMAKE_BINARY_DIR}/kit)
set(TACEMO_VERSION ${PROJECT_VERSION})
set(TACEMO_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
foreach(header tacemo.h tacemo_module.h)
  configure_file(${PROJECT_SOURCE_DIR}/include/tacemo/${header}
                 ${TACEMO_KIT_DIR}/include/tacemo/${header} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/src/marshal/tacemo.idl
               ${TACEMO_KIT_DIR}/include/tacemo/tacemo.idl COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kit/TacemoConfig.cmake
               ${TACEMO_KIT_DIR}/lib/cmake/Tacemo/TacemoConfig.cmake COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kit/TacemoConfigVersion.cmake.in
               ${TACEMO_KIT_DIR}/lib/cmake/Tacemo/TacemoConfigVersion.cmake @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kit/tacemo.pc.in
               ${TACEMO_KIT_DIR}/lib/pkgconfig/tacemo.pc @ONLY)
