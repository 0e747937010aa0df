# The floors of the house, held by the build: every layer compiles with include roots that hold only
# its own folder, the folders it may use and what their headers include, so an include of any other
# folder does not compile. scripts/check-layers.sh reads the same table from the includes as a second
# check (it also catches a direct include of what only comes along with a header, e.g. vorlane/ in the
# engine through core's headers).
#
# A layer's folder is reached as "<layer>/file.h" through BUILD/layers/<layer>/<layer>, a link to the
# folder; "vorlane/..." is include/ itself. Files beside the includer are found as always.
set(VORLANE_LAYERS platform core regex engine model pipe host tools)
set(VORLANE_LAYER_SEES_platform "")
set(VORLANE_LAYER_SEES_core platform vorlane)  # core implements the public value types
set(VORLANE_LAYER_SEES_regex "")
set(VORLANE_LAYER_SEES_engine core platform regex)
set(VORLANE_LAYER_SEES_model core vorlane)
set(VORLANE_LAYER_SEES_pipe engine model core platform vorlane)
set(VORLANE_LAYER_SEES_host vorlane)
set(VORLANE_LAYER_SEES_tools host vorlane)
# What a layer's headers include, which its users see with them (a subset of what the layer sees).
set(VORLANE_LAYER_HEADERS_USE_core vorlane)
set(VORLANE_LAYER_HEADERS_USE_engine platform)
set(VORLANE_LAYER_HEADERS_USE_model core vorlane)
set(VORLANE_LAYER_HEADERS_USE_pipe platform vorlane)
set(VORLANE_LAYER_HEADERS_USE_host vorlane)

set(VORLANE_LAYER_ROOTS ${PROJECT_BINARY_DIR}/layers)
foreach(layer ${VORLANE_LAYERS})
  if(layer STREQUAL "host" OR layer STREQUAL "tools")
    set(folder ${PROJECT_SOURCE_DIR}/${layer})
  else()
    set(folder ${PROJECT_SOURCE_DIR}/src/${layer})
  endif()
  file(MAKE_DIRECTORY ${VORLANE_LAYER_ROOTS}/${layer})
  file(CREATE_LINK ${folder} ${VORLANE_LAYER_ROOTS}/${layer}/${layer} SYMBOLIC)
endforeach()

# tools/ builds the one shared rule-text writer of the pipe, as "src/pipe/<file>": this file and
# nothing else of src/.
set(VORLANE_TOOLS_PIPE_FILES rule_text.h)
file(MAKE_DIRECTORY ${VORLANE_LAYER_ROOTS}/tools-pipe/src/pipe)
foreach(file ${VORLANE_TOOLS_PIPE_FILES})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/pipe/${file} ${VORLANE_LAYER_ROOTS}/tools-pipe/src/pipe/${file} SYMBOLIC)
endforeach()

# The layers whose headers come with those of the given layer.
function(vorlane_layer_headers_use layer out)
  set(used)
  foreach(below ${VORLANE_LAYER_HEADERS_USE_${layer}})
    vorlane_layer_headers_use(${below} further)
    list(APPEND used ${below} ${further})
  endforeach()
  list(REMOVE_DUPLICATES used)
  set(${out} ${used} PARENT_SCOPE)
endfunction()

# The include roots that the given layer sees: its own, the layers it may use, and what their headers
# bring along.
function(vorlane_layer_roots layer out)
  set(visible)
  foreach(below ${VORLANE_LAYER_SEES_${layer}})
    vorlane_layer_headers_use(${below} brought)
    list(APPEND visible ${below} ${brought})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  list(REMOVE_ITEM visible ${layer})
  set(roots ${VORLANE_LAYER_ROOTS}/${layer})
  foreach(below ${visible})
    if(below STREQUAL "vorlane")
      list(APPEND roots ${PROJECT_SOURCE_DIR}/include)
    else()
      list(APPEND roots ${VORLANE_LAYER_ROOTS}/${below})
    endif()
  endforeach()
  if(layer STREQUAL "tools")
    list(APPEND roots ${VORLANE_LAYER_ROOTS}/tools-pipe)
  endif()
  set(${out} ${roots} PARENT_SCOPE)
endfunction()

# vorlane_layer(target layer [PUBLIC|PRIVATE]): the target's sources belong to the layer and see only
# what it may use (PUBLIC: so do the targets that link it).
function(vorlane_layer target layer)
  set(scope PRIVATE)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  vorlane_layer_roots(${layer} roots)
  target_include_directories(${target} ${scope} ${roots})
endfunction()
