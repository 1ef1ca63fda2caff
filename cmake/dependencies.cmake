find_package(Threads REQUIRED)

# Debian has no Windows builds of Crypto++ and GoogleTest; scripts/build makes them in this folder.
if(WIN32)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/win32-dependencies --where
                  OUTPUT_VARIABLE win32_dependencies OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${win32_dependencies})
  list(APPEND CMAKE_PREFIX_PATH ${win32_dependencies})
endif()

find_path(CRYPTOPP_INCLUDE_DIR cryptopp/crc.h REQUIRED)
find_library(CRYPTOPP_LIBRARY cryptopp REQUIRED)
add_library(cryptopp UNKNOWN IMPORTED)
set_target_properties(cryptopp PROPERTIES IMPORTED_LOCATION ${CRYPTOPP_LIBRARY}
                                          INTERFACE_INCLUDE_DIRECTORIES ${CRYPTOPP_INCLUDE_DIR})
if(WIN32)
  target_compile_definitions(cryptopp INTERFACE CRYPTOPP_DISABLE_ASM)
endif()
