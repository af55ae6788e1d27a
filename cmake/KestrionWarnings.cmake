# Warning flags shared by every target of the project.
function(kestrion_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
