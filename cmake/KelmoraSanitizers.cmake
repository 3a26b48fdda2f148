# Sanitizer builds: one of KELMORA_SANITIZE (ASan + UBSan), KELMORA_TSAN (ThreadSanitizer)
# or KELMORA_FUZZ (ASan + UBSan with libFuzzer's coverage, for the harnesses in fuzz/).
if((KELMORA_SANITIZE AND KELMORA_TSAN) OR (KELMORA_SANITIZE AND KELMORA_FUZZ) OR (KELMORA_TSAN AND KELMORA_FUZZ))
  message(FATAL_ERROR "KELMORA_SANITIZE, KELMORA_TSAN and KELMORA_FUZZ exclude each other: configure one per build "
                      "directory (presets asan, tsan, fuzz)")
endif()
# libFuzzer is clang's; ThreadSanitizer needs clang for readerwriterqueue's annotations
# of its hand-off (under gcc it reports races that are not there).
if((KELMORA_TSAN OR KELMORA_FUZZ) AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELMORA_TSAN and KELMORA_FUZZ need clang (the tsan and fuzz presets choose it; "
                      "scripts/setup.sh installs it), not ${CMAKE_CXX_COMPILER_ID}")
endif()

if(KELMORA_SANITIZE)
  set(_kelmora_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(KELMORA_FUZZ)
  # Everything gets coverage; only the harnesses link libFuzzer itself (-fsanitize=fuzzer).
  set(_kelmora_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                   -fno-sanitize-recover=undefined)
elseif(KELMORA_TSAN)
  set(_kelmora_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_kelmora_san)
  add_compile_options(${_kelmora_san})
  add_link_options(${_kelmora_san})
endif()
