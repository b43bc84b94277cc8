# ov_split_debug_info(TARGET): after linking, the target's debug information
# moves into TARGET-FILE.debug beside it, and the file keeps a debug link to
# it, so what `pack` copies into bundles is small while a crash a user
# reports can still be symbolised (gdb, llvm-symbolizer and eu-stack follow
# the link). Sanitizer builds keep theirs inline: their reports symbolise
# from the binary.
find_program(OV_OBJCOPY NAMES objcopy REQUIRED)
function(ov_split_debug_info target)
  if(OV_SANITIZE OR OV_FUZZ)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${OV_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${OV_OBJCOPY} --strip-debug --strip-unneeded --remove-section=.gnu_debuglink
            --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
