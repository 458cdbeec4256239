# Writes the application's desktop entry. Included by the install step, or run on its own:
#   cmake -DINKSLATE_DESKTOP_TEMPLATE=<.desktop.in> -DINKSLATE_DESKTOP_OUTPUT=<file>
#         -DINKSLATE_DESKTOP_EXECUTABLE=<installed inkslate> [-DINKSLATE_DESKTOP_CLIENT_ID=<id>]
#         -P DesktopEntry.cmake
# With a Google client id configured, the entry also hands the sign-in's redirect scheme (the
# id's dot-separated parts in reverse order) to the executable, so the browser reaches it.

foreach(variable INKSLATE_DESKTOP_TEMPLATE INKSLATE_DESKTOP_OUTPUT INKSLATE_DESKTOP_EXECUTABLE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "DesktopEntry.cmake needs ${variable}")
  endif()
endforeach()

# The executable as the first argument of the Exec key: quoted where it holds a reserved
# character, '%' doubled, then the backslashes of the string value's own escaping doubled.
set(exec "${INKSLATE_DESKTOP_EXECUTABLE}")
if(exec MATCHES "[\n\r]")
  message(FATAL_ERROR "The executable's path cannot be written in a desktop entry: ${exec}")
endif()
if(exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]" OR exec STREQUAL "")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(INKSLATE_DESKTOP_EXEC "${exec}")

# An empty id, or one still starting with "$(", is not configured: no scheme to hand over.
set(INKSLATE_DESKTOP_MIME_TYPE "")
set(client_id "${INKSLATE_DESKTOP_CLIENT_ID}")
if(NOT client_id STREQUAL "" AND NOT client_id MATCHES "^\\$\\(")
  string(REPLACE "." ";" parts "${client_id}")
  list(REMOVE_ITEM parts "")
  list(REVERSE parts)
  list(JOIN parts "." scheme)
  if(scheme MATCHES "^[A-Za-z][A-Za-z0-9.+-]*$")
    set(INKSLATE_DESKTOP_MIME_TYPE "MimeType=x-scheme-handler/${scheme};")
  else()
    message(WARNING "The Google client id gives no URL scheme: ${client_id}")
  endif()
endif()

configure_file("${INKSLATE_DESKTOP_TEMPLATE}" "${INKSLATE_DESKTOP_OUTPUT}" @ONLY)
