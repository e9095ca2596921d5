# Third-party libraries as imported targets, the same names on both targets:
#   Vantelo::curl Vantelo::zlib Vantelo::archive Vantelo::pugixml Vantelo::stb
#   Vantelo::crypto (MD5; libcrypto on Linux, loaded on first use; bcrypt on Windows)
#   Vantelo::sodium (package signatures)
# Linux takes Debian's packages; Windows takes the static libraries that
# scripts/build-win-deps.sh built into VANTELO_WIN_DEPS.
include_guard(GLOBAL)

if(WIN32)
  if(NOT VANTELO_WIN_DEPS)
    message(FATAL_ERROR "VANTELO_WIN_DEPS must name the Windows dependency cache")
  endif()
  set(D ${VANTELO_WIN_DEPS})
  function(_vantelo_static name lib)
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${D}/include"
      INTERFACE_LINK_LIBRARIES "${lib};${ARGN}")
  endfunction()
  # zlib is linked statically on purpose: Wine ships a zlib1.dll of its own,
  # which would hide a dynamic dependency that real Windows does not have.
  _vantelo_static(Vantelo::zlib "${D}/lib/libz.a")
  _vantelo_static(Vantelo::curl "${D}/lib/libcurl.a"
                  bcrypt advapi32 crypt32 Vantelo::zlib ws2_32 secur32 iphlpapi)
  # libarchive's objects were compiled for a DLL: each carries linker
  # directives that export its functions, which would make them exports of
  # the program. The build links a copy without those directives (they are
  # the only ones the library has).
  set(_vantelo_archive ${CMAKE_BINARY_DIR}/deps/libarchive.a)
  if(NOT EXISTS ${_vantelo_archive} OR "${D}/lib/libarchive.a" IS_NEWER_THAN ${_vantelo_archive})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deps)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.drectve
                            "${D}/lib/libarchive.a" ${_vantelo_archive}
                    RESULT_VARIABLE _vantelo_objcopy)
    if(NOT _vantelo_objcopy EQUAL 0)
      message(FATAL_ERROR "cannot copy libarchive.a without its export directives")
    endif()
  endif()
  _vantelo_static(Vantelo::archive ${_vantelo_archive}
                  "${D}/lib/liblzma.a" Vantelo::zlib bcrypt)
  _vantelo_static(Vantelo::pugixml "${D}/lib/libpugixml.a")
  # Built without streams and XPath (scripts/build-win-deps.sh); the header
  # must be read with the same options.
  set_target_properties(Vantelo::pugixml PROPERTIES INTERFACE_COMPILE_DEFINITIONS "PUGIXML_NO_STL;PUGIXML_NO_XPATH")
  _vantelo_static(Vantelo::crypto bcrypt)
  _vantelo_static(Vantelo::sodium "${D}/lib/libsodium.a" advapi32)
  set_property(TARGET Vantelo::sodium APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  add_library(Vantelo::stb INTERFACE IMPORTED GLOBAL)
  set_target_properties(Vantelo::stb PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${D}/include/stb")
  set(GTEST_ROOT ${D})
  list(APPEND CMAKE_PREFIX_PATH ${D})
else()
  find_package(PkgConfig REQUIRED)
  # Vantelo::<name> from Debian's static archive |archive| when there is one
  # (a shared library fewer to load at every start), with |includes| and
  # the libraries it needs (ARGN); else from the shared library's |shared|.
  function(_vantelo_prefer_static target archive shared includes)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    if(archive)
      set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${includes}"
        INTERFACE_LINK_LIBRARIES "${archive};${ARGN}")
    else()
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES ${shared})
    endif()
  endfunction()
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(Threads REQUIRED)
  pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  find_package(pugixml REQUIRED)
  # libcurl is not linked: vantelo_curl (installer/src/utils/posix/
  # curl_library.cpp) defines the libcurl functions the program calls and
  # loads the library when the first of them is called, so that its thirty
  # shared libraries are not loaded before the first window shows.
  get_target_property(_vantelo_curl_include CURL::libcurl INTERFACE_INCLUDE_DIRECTORIES)
  add_library(Vantelo::curl INTERFACE IMPORTED GLOBAL)
  set_target_properties(Vantelo::curl PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_vantelo_curl_include}"
    INTERFACE_LINK_LIBRARIES vantelo_curl)
  add_library(Vantelo::zlib ALIAS ZLIB::ZLIB)
  # libarchive linked statically: the program only reads 7z archives from
  # memory, and the shared library would load a dozen more (XML, ICU, ACL,
  # further compressors) at every start, before the window can show.
  find_library(VANTELO_ARCHIVE_STATIC NAMES libarchive.a)
  find_package(BZip2)
  find_package(LibLZMA)
  if(NOT BZIP2_FOUND OR NOT LIBLZMA_FOUND)
    set(VANTELO_ARCHIVE_STATIC "")
  endif()
  _vantelo_prefer_static(Vantelo::archive "${VANTELO_ARCHIVE_STATIC}" PkgConfig::ARCHIVE "${ARCHIVE_INCLUDE_DIRS}"
                         LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB)
  # Debian's library has streams and XPath; the program uses neither, and
  # reads the header as the Windows build does, so it cannot start to.
  find_library(VANTELO_PUGIXML_STATIC NAMES libpugixml.a)
  _vantelo_prefer_static(Vantelo::pugixml "${VANTELO_PUGIXML_STATIC}" pugixml::pugixml
                         "$<TARGET_PROPERTY:pugixml::pugixml,INTERFACE_INCLUDE_DIRECTORIES>")
  set_target_properties(Vantelo::pugixml PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "PUGIXML_NO_STL;PUGIXML_NO_XPATH")
  # libcrypto is not linked either: utils/posix/digest.cpp loads it when the
  # first digest is made (a download), for the same reason as libcurl.
  get_target_property(_vantelo_crypto_include OpenSSL::Crypto INTERFACE_INCLUDE_DIRECTORIES)
  add_library(Vantelo::crypto INTERFACE IMPORTED GLOBAL)
  set_target_properties(Vantelo::crypto PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_vantelo_crypto_include}"
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  find_library(VANTELO_SODIUM_STATIC NAMES libsodium.a)
  _vantelo_prefer_static(Vantelo::sodium "${VANTELO_SODIUM_STATIC}" PkgConfig::SODIUM "${SODIUM_INCLUDE_DIRS}"
                         Threads::Threads)
  add_library(Vantelo::stb INTERFACE IMPORTED GLOBAL)
  set_target_properties(Vantelo::stb PROPERTIES INTERFACE_INCLUDE_DIRECTORIES /usr/include/stb)
endif()
