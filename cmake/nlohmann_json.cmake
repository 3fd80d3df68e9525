# tacemo_json: nlohmann-json (Debian's nlohmann-json3-dev, header-only) for the
# tools' reports and the tests that read them back.
#
# The package installs under the build machine's /usr/include, which must not
# reach the cross compilers' include path: it would put glibc's headers ahead
# of mingw-w64's. So the target's include directory is a folder of the build
# tree holding only a link to the package's nlohmann/ folder.
find_path(TACEMO_NLOHMANN_JSON_DIR nlohmann/json.hpp
          PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "the folder holding nlohmann/json.hpp (Debian package nlohmann-json3-dev)")
if(NOT TACEMO_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run ./tacemo setup "
                      "(Debian package nlohmann-json3-dev), or set TACEMO_NLOHMANN_JSON_DIR "
                      "to the folder that holds nlohmann/.")
endif()

set(tacemo_json_include ${CMAKE_BINARY_DIR}/third-party/json)
file(MAKE_DIRECTORY ${tacemo_json_include})
file(CREATE_LINK ${TACEMO_NLOHMANN_JSON_DIR}/nlohmann ${tacemo_json_include}/nlohmann SYMBOLIC)

add_library(tacemo_json INTERFACE)
# SYSTEM: the library's own code is not held to the project's warnings.
target_include_directories(tacemo_json SYSTEM INTERFACE ${tacemo_json_include})
# Without exceptions the library aborts where it would throw; the reports
# never give it cause (no parse without a failure check, no invalid UTF-8
# left unreplaced).
target_compile_definitions(tacemo_json INTERFACE JSON_NOEXCEPTION)
