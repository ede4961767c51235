# The hardening Debian builds its own packages with (dpkg-buildflags): checked
# buffer functions, a stack protector, and relocations read-only from the
# start. Not for the sanitizer build, whose run-time does its own checking.
if(NOT JOPALITE_SANITIZE)
  add_compile_options(-fstack-protector-strong)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
