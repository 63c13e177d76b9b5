// A window toolkit module for the loader's tests: built with this build's
// mark, another build's, a longer one, none (an older vrisk's), and neither
// mark nor entry point. Its entry point makes no
// Application, and says so.

#include <string>

#include "host/toolkit_abi.h"
#include "host/toolkit_module.h"

#if defined(STUB_MARK)
extern "C" __attribute__((visibility("default"))) const char vrisk_toolkit_abi[] = STUB_MARK;
#endif

#if !defined(STUB_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) vrisk::host::Application* vrisk_make_toolkit(
    const vrisk::host::ToolkitRequest&, std::string& error) {
    error = "the stub toolkit makes no window";
    return nullptr;
}
#endif
