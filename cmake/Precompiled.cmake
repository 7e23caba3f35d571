# Precompiled headers: the heavy third-party headers (GoogleTest, the JSON library, cpp-httplib)
# and the common standard headers are compiled once per kind of target and reused by every target
# of that kind. A target reusing another's header must compile with the same flags, so each kind
# has one donor: the first target named with it.
set(PCTL_PCH_STANDARD <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional>
  <set> <string> <string_view> <utility> <vector>)
set(PCTL_PCH_TESTS ${PCTL_PCH_STANDARD} <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <httplib.h>)
set(PCTL_PCH_SIMULATOR ${PCTL_PCH_STANDARD} <nlohmann/json.hpp> <httplib.h>)

option(PCTL_PRECOMPILE "Precompile the heavy headers (faster cold builds)" ON)

function(pctl_precompile target kind)
  if(NOT PCTL_PRECOMPILE)
    return()
  endif()
  get_property(donor GLOBAL PROPERTY PCTL_PCH_DONOR_${kind})
  if(donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  else()
    target_precompile_headers(${target} PRIVATE ${PCTL_PCH_${kind}})
    set_property(GLOBAL PROPERTY PCTL_PCH_DONOR_${kind} ${target})
  endif()
endfunction()

# Test code is compiled without optimisation: it builds much faster and needs no speed. The code
# under test keeps the build's level. Fortified functions need optimisation (glibc warns without
# it, an error under -Werror), so unoptimised test code goes without them.
function(pctl_test_code target)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE -O0 -U_FORTIFY_SOURCE)
  endif()
endfunction()
