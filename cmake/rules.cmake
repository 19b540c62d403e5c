# Rules shared by the program's project and the fuzzers' project: warnings are errors in CI, and
# every test has a time limit.
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  set(cfq_werror_default ON)
else()
  set(cfq_werror_default OFF)
endif()
option(CFQ_WERROR "Treat warnings as errors" ${cfq_werror_default})

# Fails the configure when a test of the calling folder has no TIMEOUT: one could hang a run.
function(cfq_require_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      message(FATAL_ERROR "The test ${test} has no TIMEOUT.")
    endif()
  endforeach()
endfunction()
