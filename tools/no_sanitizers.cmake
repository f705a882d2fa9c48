# kestrow_without_sanitizers(TARGET): builds a helper of the build or of the tests without the
# sanitizer options that the sanitizer builds give every target. Such a helper is not under test,
# and the sanitizers' runtimes would meet the uninstrumented libraries it uses (Qt, libfuse).
function(kestrow_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_property(TARGET ${target} PROPERTY ${property} ${options})
    endif()
  endforeach()
endfunction()
