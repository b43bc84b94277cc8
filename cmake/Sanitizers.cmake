# Gives every executable defined under `dir` the runtime defaults in
# `defaults` (cmake/SanitizerDefaults.cpp, cmake/ThreadSanitizerDefaults.cpp).
# Called once, after all targets exist.
function(ov_add_sanitizer_defaults dir defaults)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${defaults})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    ov_add_sanitizer_defaults(${sub} ${defaults})
  endforeach()
endfunction()
