# Compiler warnings for the project's own targets.
function(trv_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
      -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual)
    if(TRV_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Adds every .cpp below DIR to TARGET; files ending in _win32.cpp are only taken on Windows,
# files ending in _posix.cpp only elsewhere.
function(trv_glob_sources target dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.ui" "${dir}/*.qrc")
  foreach(f IN LISTS srcs)
    if(WIN32 AND f MATCHES "_posix\\.cpp$")
      list(REMOVE_ITEM srcs "${f}")
    elseif(NOT WIN32 AND f MATCHES "_win32\\.cpp$")
      list(REMOVE_ITEM srcs "${f}")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${srcs})
endfunction()
