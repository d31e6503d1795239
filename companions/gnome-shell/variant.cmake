# Makes one form of the extension from its one source, run as
#   cmake -DAPI=legacy|modules -DSOURCE_DIR=... -DOUTPUT_DIR=... -DMETADATA=... -P variant.cmake
#
# The logic in src/ is written as ES modules, as GNOME Shell 45 and later load
# them, and is copied as it is for those. GNOME Shell 43 and 44 load scripts
# instead, whose exported names are their top-level `var`s and functions and
# whose neighbours are reached through the extension's own importer; the
# legacy form is made by rewriting the few statement forms the source keeps
# to (anything else at the start of a line that imports or exports stops the
# build, so the source cannot drift from what this rewrites):
#   import * as Name from './file.js';  ->  const Name = <the extension's importer>.file;
#   export function / export async function  ->  function / async function
#   export class Name  ->  var Name = class Name
#   export const / export let  ->  var

foreach(required API SOURCE_DIR OUTPUT_DIR METADATA)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "variant.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT API MATCHES "^(legacy|modules)$")
  message(FATAL_ERROR "API must be legacy or modules, not ${API}")
endif()

set(importer "imports.misc.extensionUtils.getCurrentExtension().imports")

function(to_legacy name text_var)
  set(text "\n${${text_var}}")
  string(REGEX REPLACE "\nimport \\* as ([A-Za-z0-9_]+) from '\\./([A-Za-z0-9_]+)\\.js';"
                       "\nconst \\1 = ${importer}.\\2;" text "${text}")
  string(REPLACE "\nexport function " "\nfunction " text "${text}")
  string(REPLACE "\nexport async function " "\nasync function " text "${text}")
  string(REGEX REPLACE "\nexport class ([A-Za-z0-9_]+)" "\nvar \\1 = class \\1" text "${text}")
  string(REPLACE "\nexport const " "\nvar " text "${text}")
  string(REPLACE "\nexport let " "\nvar " text "${text}")
  string(REGEX MATCH "\n(import|export)[^\n]*" left "${text}")
  if(left)
    string(STRIP "${left}" left)
    message(FATAL_ERROR "${name}: no legacy form for this line: ${left}")
  endif()
  string(SUBSTRING "${text}" 1 -1 text)
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(GLOB logic "${SOURCE_DIR}/src/*.js")
foreach(path IN LISTS logic)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" text)
  if(API STREQUAL "legacy")
    to_legacy("${name}" text)
  endif()
  file(WRITE "${OUTPUT_DIR}/${name}" "${text}")
endforeach()
file(COPY_FILE "${SOURCE_DIR}/entry/${API}/extension.js" "${OUTPUT_DIR}/extension.js")
file(COPY_FILE "${METADATA}" "${OUTPUT_DIR}/metadata.json")
