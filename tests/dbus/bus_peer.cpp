// A stand-in peer for the D-Bus layer's tests, on the bus
// DBUS_SESSION_BUS_ADDRESS names: one connection owns test.vrisk.Peer and
// answers for it; a second, the impostor, answers and signals in its place
// first, as any program on the bus can try to. Prints "ready" once the name
// is owned. GDBus, not sd-bus: the impostor must send an answer to a call
// it never received, which sd-bus has no way to make.
//
//   Echo(s) -> s     the impostor answers "forged" at once; the owner
//                    answers with the argument 200 ms later
//   Emit()           the impostor sends Said("forged"), then the owner
//                    Said("real"); answered once both are out
//   Never()          never answered

#include <gio/gio.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kName = "test.vrisk.Peer";
constexpr const char* kPath = "/test/vrisk/Peer";
constexpr const char* kInterface = "test.vrisk.Peer";

constexpr const char* kIntrospection =
    "<node><interface name='test.vrisk.Peer'>"
    "<method name='Echo'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "<method name='Emit'/>"
    "<method name='Never'/>"
    "<signal name='Said'><arg type='s'/></signal>"
    "</interface></node>";

GDBusConnection* owner = nullptr;
GDBusConnection* impostor = nullptr;

struct Later {
    GDBusMethodInvocation* invocation;
    gchar* text;
};

gboolean AnswerLater(gpointer data) {
    auto* later = static_cast<Later*>(data);
    g_dbus_method_invocation_return_value(later->invocation, g_variant_new("(s)", later->text));
    g_free(later->text);
    delete later;
    return G_SOURCE_REMOVE;
}

// The impostor's answer to a call it never received: a reply with the
// call's serial, to the caller.
void Forge(GDBusMessage* call) {
    GDBusMessage* forged = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(forged, g_variant_new("(s)", "forged"));
    g_dbus_connection_send_message(impostor, forged, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
    g_object_unref(forged);
}

void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string_view name(method);
    if (name == "Echo") {
        Forge(g_dbus_method_invocation_get_message(invocation));
        const gchar* text = nullptr;
        g_variant_get(parameters, "(&s)", &text);
        g_timeout_add(200, AnswerLater, new Later{invocation, g_strdup(text)});
    } else if (name == "Emit") {
        g_dbus_connection_emit_signal(impostor, sender, kPath, kInterface, "Said", g_variant_new("(s)", "forged"),
                                      nullptr);
        g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
        g_dbus_connection_emit_signal(owner, sender, kPath, kInterface, "Said", g_variant_new("(s)", "real"),
                                      nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Never: the invocation is kept, unanswered, until the end.
}

void OnNameAcquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void OnNameLost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main() {
    GError* error = nullptr;
    owner = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection of its own, not the shared one g_bus_get gives.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (owner != nullptr && address != nullptr)
        impostor = g_dbus_connection_new_for_address_sync(
            address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (owner == nullptr || impostor == nullptr) {
        std::fprintf(stderr, "bus_peer: %s\n", error != nullptr ? error->message : "no session bus");
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(owner, kPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(owner, kName, G_BUS_NAME_OWNER_FLAGS_NONE, OnNameAcquired, OnNameLost, loop,
                                 nullptr);
    g_main_loop_run(loop);
    return 0;
}
