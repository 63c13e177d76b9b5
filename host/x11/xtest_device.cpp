#include "host/x11/xtest_device.h"

#include <cstring>
#include <string>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

namespace vrisk::host::x11 {
namespace {

bool EndsWith(const char* text, const char* tail) {
    const std::size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

}  // namespace

int XTestKeyboardId(Display* display) {
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success)
        return XkbUseCoreKbd;

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (devices == nullptr) return XkbUseCoreKbd;
    // Our master keyboard: the one paired with our client pointer, else the first.
    int pointer = 0;
    XIGetClientPointer(display, None, &pointer);
    int master = -1;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        if (d.use == XIMasterKeyboard && (master < 0 || d.attachment == pointer)) master = d.deviceid;
    }
    int found = master >= 0 ? master : XkbUseCoreKbd;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        if (d.use == XISlaveKeyboard && d.attachment == master && EndsWith(d.name, " XTEST keyboard")) {
            found = d.deviceid;
            break;
        }
    }
    XIFreeDeviceInfo(devices);
    return found;
}

}  // namespace vrisk::host::x11
