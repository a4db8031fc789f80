#include "desktop/core/context/script_engine.h"

// What the JavaScript engine allocates for itself and keeps until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
