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

# No test takes the caller's locale: a fresh minimal system has no LANG at all. These are unset
# for every test, through ENVIRONMENT_MODIFICATION or, for tests found only at test time, by
# `env -u` before the program.
set(cfq_locale_variables LANG LANGUAGE LC_ALL LC_CTYPE LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY
    LC_MESSAGES LC_PAPER LC_NAME LC_ADDRESS LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION)
set(cfq_without_locale env)
foreach(variable IN LISTS cfq_locale_variables)
  list(APPEND cfq_without_locale -u ${variable})
endforeach()

# Unsets the locale for every test of the calling folder; call it after the last add_test.
function(cfq_tests_without_locale)
  set(unset "")
  foreach(variable IN LISTS cfq_locale_variables)
    list(APPEND unset "${variable}=unset:")
  endforeach()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${unset})
  endforeach()
endfunction()
