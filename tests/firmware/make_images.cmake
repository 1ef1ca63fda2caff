# Has srec_cat write sparse pieces of random data in each text format. "data.bin" holds the data
# before it is cut, and each line of "ranges.txt" the start and the end of one piece.

function(srec_cat)
  execute_process(COMMAND ${SREC_CAT} ${ARGN} WORKING_DIRECTORY ${FOLDER} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Lengths of one to four digits, so that some pieces share a block and others span many.
string(RANDOM LENGTH 1 RANDOM_SEED 1 unused)
set(at 0)
foreach(piece RANGE 59)
  foreach(edge IN ITEMS start end)
    string(RANDOM LENGTH 1 ALPHABET 1234 digits)
    string(RANDOM LENGTH ${digits} ALPHABET 123456789 step)
    math(EXPR at "${at} + ${step}")
    set(${edge} ${at})
  endforeach()
  list(APPEND ranges ${start} ${end})
  string(APPEND lines "${start} ${end}\n")
endforeach()

file(MAKE_DIRECTORY ${FOLDER})
srec_cat(-generate 0 ${at} -random -o data.bin -binary)
set(pieces data.bin -binary -crop ${ranges})
set(with_start -execution-start-address=0x100)
srec_cat(${pieces} -o segmented.hex -intel -address-length=3 -crlf ${with_start})
srec_cat(${pieces} -offset 0x80000000 -o longest.hex -intel -output-block-size=255)
srec_cat(${pieces} -o mixed.s19 -motorola -crlf ${with_start})
srec_cat(${pieces} -offset 0x80000000 -o longest.s37 -motorola -output-block-size=250)
file(WRITE ${FOLDER}/ranges.txt ${lines})
