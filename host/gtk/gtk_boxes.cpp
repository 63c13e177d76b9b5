#include "host/gtk/gtk_boxes.h"

#include <atk/atk.h>

#include "host/guarded.h"
#include "host/gtk/gtk_text.h"

namespace vrisk::host::gtk {
namespace {

struct BoxState {
    Application& app;
    bool answered = false;
};

void OnOk(GtkButton*, gpointer data) {
    auto* state = static_cast<BoxState*>(data);
    Guarded(state->app, [state] { state->answered = true; });
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* state = static_cast<BoxState*>(data);
    Guarded(state->app, [state] { state->answered = true; });
    return TRUE;  // destroyed by RunBox once its loop has ended
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* state = static_cast<BoxState*>(data);
    bool handled = false;
    Guarded(state->app, [&] {
        // Esc answers the box, as it does a one-button message box.
        if (event->keyval == GDK_KEY_Escape) handled = state->answered = true;
    });
    return handled;
}

}  // namespace

void RunBox(Application& app, const BoxOptions& options) {
    if (options.closed()) return;  // nobody is left to answer it
    BoxState state{app};

    // A plain window, not a GtkDialog: gtk_dialog_run would make every box
    // modal, and a dialog with no owner makes GTK complain on stderr.
    GtkWidget* box = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(box);
    gtk_window_set_title(GTK_WINDOW(box), ForGtk(options.caption).c_str());
    gtk_window_set_type_hint(GTK_WINDOW(box), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(box), options.owner != nullptr);
    if (options.owner) {
        gtk_window_set_transient_for(GTK_WINDOW(box), options.owner);
        gtk_window_set_modal(GTK_WINDOW(box), TRUE);
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    }
    atk_object_set_role(gtk_widget_get_accessible(box), options.errorIcon ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(column), 12);
    gtk_container_add(GTK_CONTAINER(box), column);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
    if (options.errorIcon) {
        GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(icon, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    }
    GtkWidget* label = gtk_label_new(ForGtk(options.text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_can_focus(label, FALSE);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    GtkWidget* ok = gtk_button_new_with_mnemonic("_OK");
    gtk_container_add(GTK_CONTAINER(buttons), ok);
    gtk_widget_set_can_default(ok, TRUE);

    g_signal_connect(ok, "clicked", G_CALLBACK(OnOk), &state);
    g_signal_connect(box, "delete-event", G_CALLBACK(OnDelete), &state);
    g_signal_connect(box, "key-press-event", G_CALLBACK(OnKeyPress), &state);

    gtk_widget_show_all(box);
    gtk_widget_grab_default(ok);
    gtk_widget_grab_focus(ok);
    gtk_window_present(GTK_WINDOW(box));

    // Everything goes on being dispatched meanwhile: with no owner the program's
    // window stays usable; with one, the modal grab keeps its input away. A
    // stop (the main window closed, a signal) closes the box with it.
    while (!state.answered && !options.closed()) g_main_context_iteration(nullptr, TRUE);

    g_signal_handlers_disconnect_by_data(ok, &state);
    g_signal_handlers_disconnect_by_data(box, &state);
    gtk_widget_destroy(box);
    g_object_unref(box);
}

}  // namespace vrisk::host::gtk
