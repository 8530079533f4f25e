// The starter is built without C++ exceptions: every byte of it is
// downloaded, and the run-time's exception support (unwinder, personality
// routine, exception classes, the demangler of its terminate handler) would
// be a fifth of the file. What would throw ends the process instead: the
// only causes are running out of memory and a string longer than memory.
#include <windows.h>

#include <cstddef>

#include "Starter.h"

namespace {
[[noreturn]] void Fail() { ::ExitProcess(starter::kExitFailed); }
}  // namespace

namespace std {
void __throw_bad_alloc() { Fail(); }
void __throw_bad_array_new_length() { Fail(); }
void __throw_length_error(const char*) { Fail(); }
void __throw_logic_error(const char*) { Fail(); }
void __throw_out_of_range(const char*) { Fail(); }
void __throw_out_of_range_fmt(const char*, ...) { Fail(); }
void __throw_invalid_argument(const char*) { Fail(); }
}  // namespace std

namespace __gnu_cxx {
void __verbose_terminate_handler() { Fail(); }
}  // namespace __gnu_cxx
