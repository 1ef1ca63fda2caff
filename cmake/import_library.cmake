# cmake -D DLLTOOL=... -D EXPORTS=... -D LIBRARY=... -P import_library.cmake
# Makes the import library of a DLL from the linker's list of its exports. The linker's own would
# offer a function under its exported name, not as the `function@bytes` that a caller refers to.
file(READ ${EXPORTS} text)
string(REGEX REPLACE "([^ \n]+) = ([^ \n]+) @[0-9]+" "\\2 == \\1" text "${text}")
string(REGEX REPLACE "== (\\?[^ \n]+)" "== \"\\1\"" text "${text}")
file(WRITE ${EXPORTS}.imports "${text}")
file(REMOVE ${LIBRARY})
execute_process(COMMAND ${DLLTOOL} --input-def ${EXPORTS}.imports --output-lib ${LIBRARY}
                COMMAND_ERROR_IS_FATAL ANY)
