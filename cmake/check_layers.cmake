# Checks that no source under SOURCE/src includes a header of a layer above
# its own. Run by ctest (test "layers"):
#   cmake -DSOURCE=<repository root> -P cmake/check_layers.cmake
# Fails, listing every offending line, when a file includes "folder/..." of a
# folder its own folder may not use.
#
# The layers, lowest first. A folder may include its own headers and those of
# the folders listed after it (and nothing else):
#
#   common     (nothing: the shared helpers; the process services it needs
#               are declared in common/process.h and defined by the platform)
#   platform   common
#   crypto     common platform
#   decode     common                     (the decoders stand alone)
#   encode     common decode              (the encoders share the decoders' formats)
#   archive    common platform crypto decode
#   extract    common platform crypto decode archive
#   viewer     common platform
#   ui         common platform crypto viewer resources (the ids of resource.h)
#   app        common platform crypto decode archive extract viewer ui resources
#   cli        every folder except resources (the tool is the top)
#   resources  (nothing)
set(allow_common "")
set(allow_platform common)
set(allow_crypto common platform)
set(allow_decode common)
set(allow_encode common decode)
set(allow_archive common platform crypto decode)
set(allow_extract common platform crypto decode archive)
set(allow_viewer common platform)
set(allow_ui common platform crypto viewer resources)
set(allow_app common platform crypto decode archive extract viewer ui resources)
set(allow_cli common platform crypto decode encode archive extract viewer ui app)
set(allow_resources "")

# Files that sit in one folder but belong to a higher layer, each with why:
#  - decode/datapipe.*: the data pipe between the archive reader and the
#    decoders; it is built into the engine library, with the reader.
#  - ui's window code uses the module window helpers and the run state of
#    app/ (app/win.h, app/sfx_state.h) while app/ starts the dialogs of ui/.
set(extra_src/decode/datapipe.h archive crypto platform)
set(extra_src/decode/datapipe.cpp archive crypto platform)
set(extra_src/ui/module_ui.h app)
set(extra_src/ui/log.win32.cpp app)
set(extra_src/ui/prompts.win32.cpp app)
set(extra_src/ui/texts.win32.cpp app)

if(NOT SOURCE)
  message(FATAL_ERROR "give -DSOURCE=<repository root>")
endif()
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/src/*.h ${SOURCE}/src/*.cpp ${SOURCE}/src/*.rc)
set(bad "")
set(checked 0)
foreach(f ${files})
  string(REGEX REPLACE "^src/([^/]+)/.*" "\\1" folder "${f}")
  if(folder STREQUAL f)
    continue()  # a file directly in src/
  endif()
  if(NOT DEFINED allow_${folder})
    list(APPEND bad "${f}: the folder ${folder} has no place in the layer table")
    continue()
  endif()
  set(allowed ${folder} ${allow_${folder}} ${extra_${f}})
  file(STRINGS ${SOURCE}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" target "${line}")
    math(EXPR checked "${checked} + 1")
    list(FIND allowed ${target} at)
    if(at EQUAL -1)
      string(STRIP "${line}" line)
      set(may ${allow_${folder}} ${extra_${f}})
      if(NOT may)
        set(may "no other folder")
      endif()
      list(JOIN may " " may)
      list(APPEND bad "${f}: ${line} (${folder} may use: ${may})")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "includes that climb a layer:\n  ${text}")
endif()
message(STATUS "layers: ${checked} includes checked, none climbs")
