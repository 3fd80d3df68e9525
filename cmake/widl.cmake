# The toolchain's IDL compiler, and its switch for this architecture's target.
find_program(TACEMO_WIDL ${TACEMO_TRIPLET}-widl REQUIRED)
if(TACEMO_ARCH STREQUAL "x64")
  set(TACEMO_WIDL_TARGET --win64)
else()
  set(TACEMO_WIDL_TARGET --win32)
endif()
