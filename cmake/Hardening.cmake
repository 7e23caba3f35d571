# Debian's hardening flags (dpkg-buildflags with every hardening feature: fortified functions,
# stack protector, read-only relocations bound at start-up) for the optimised builds a user or a
# package gets: the program parses network answers, often as root. The build type keeps its own
# optimisation and debug levels; sanitizer and fuzz builds have instrumentation of their own.
set(PCTL_HARDENING_DEFAULT OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$"
   AND NOT PCTL_SANITIZE AND NOT PCTL_TSAN AND NOT PCTL_FUZZ)
  set(PCTL_HARDENING_DEFAULT ON)
endif()
option(PCTL_HARDENING "Compile and link with Debian's hardening flags (dpkg-buildflags)"
  ${PCTL_HARDENING_DEFAULT})

function(pctl_debian_build_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${PCTL_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(PCTL_HARDENING)
  find_program(PCTL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT PCTL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "PCTL_HARDENING needs dpkg-buildflags (Debian's dpkg-dev; "
      "scripts/install-deps installs it), or configure with -DPCTL_HARDENING=OFF")
  endif()
  pctl_debian_build_flags(CPPFLAGS cpp_flags)
  pctl_debian_build_flags(CXXFLAGS cxx_flags)
  pctl_debian_build_flags(LDFLAGS ld_flags)
  # Optimisation, debug information and path mapping stay the build type's.
  list(FILTER cxx_flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  # As compile options, not definitions, so that a target can take _FORTIFY_SOURCE back after it.
  add_compile_options(${cpp_flags} ${cxx_flags})
  add_link_options(${ld_flags})
endif()
