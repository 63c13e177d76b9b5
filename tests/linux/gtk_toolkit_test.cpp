// The GTK toolkit under a real X server (run by scripts/test-linux-window):
// the log's texts and positions, the loop's waits, the keyboard pump, the
// boxes and the close. Every wait polls a condition with a deadline.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/gtk/gtk_application.h"
#include "host/gtk/gtk_form.h"
#include "host/gtk/gtk_key_pump.h"
#include "host/posix/stop_signals.h"
#include "host/toolkit_module.h"

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace vrisk::host::gtk {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The program's stop signals, as the loader hands them to the toolkit.
ToolkitRequest RequestWith(StopSignals& signals) {
    ToolkitRequest request;
    request.stops = StopSource{signals.fd(), [&signals] { return signals.Take(); }};
    return request;
}

class ToolkitTest : public ::testing::Test {
protected:
    ToolkitTest() : app(RequestWith(signals)) {}

    Gtk3Form& Form() {
        if (!app.MainForm()) {
            FormHandlers handlers;
            handlers.onClose = [this] { ++closes; };
            handlers.onSendItClick = [this] {
                ++clicks;
                if (onClick) onClick();
            };
            // Created hidden; shown, as the program shows it when not in a go run.
            app.CreateMainForm(handlers).SetVisible(true);
        }
        return *app.MainForm();
    }

    // Dispatches until `condition` holds; fails naming `what` after 10 s.
    void WaitUntil(const std::function<bool()>& condition, const std::string& what) {
        const auto start = Clock::now();
        for (;;) {
            app.ProcessMessages();
            if (condition()) return;
            ASSERT_LT(MsSince(start), 10000.0) << "timed out waiting for " << what;
            app.WaitForMessageOrTimeout(50000);
        }
    }

    // Runs `step` from the main loop as soon as `ready` holds, e.g. to answer
    // a box from inside its own loop.
    void WhenReady(std::function<bool()> ready, std::function<void()> step) {
        struct Pending {
            std::function<bool()> ready;
            std::function<void()> step;
        };
        auto* pending = new Pending{std::move(ready), std::move(step)};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 20,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                try {
                    if (!p->ready()) return G_SOURCE_CONTINUE;
                    p->step();
                } catch (...) {
                    ADD_FAILURE() << "a step run from the main loop threw";
                }
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    }

    GtkTextBuffer* MemoBuffer() {
        return gtk_text_view_get_buffer(GTK_TEXT_VIEW(dynamic_cast<GtkTextMemo&>(Form().Memo1()).widget));
    }

    StopSignals signals;
    Gtk3Application app;
    int closes = 0;
    int clicks = 0;
    std::function<void()> onClick;
};

// The other toplevel windows of this process that are showing: the boxes.
std::vector<GtkWindow*> Boxes(GtkWindow* mainWindow) {
    std::vector<GtkWindow*> boxes;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (window != mainWindow && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
            gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL)
            boxes.push_back(window);
    }
    g_list_free(all);
    return boxes;
}

void CollectWidgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    out.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) CollectWidgets(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

struct BoxContents {
    std::string caption, text;
    bool errorIcon = false, modal = false;
    GtkWindow* owner = nullptr;
    GtkButton* ok = nullptr;
};

BoxContents Read(GtkWindow* box) {
    BoxContents contents;
    contents.caption = gtk_window_get_title(box) ? gtk_window_get_title(box) : "";
    contents.modal = gtk_window_get_modal(box);
    contents.owner = gtk_window_get_transient_for(box);
    std::vector<GtkWidget*> widgets;
    CollectWidgets(GTK_WIDGET(box), widgets);
    for (GtkWidget* widget : widgets) {
        if (GTK_IS_LABEL(widget) && !GTK_IS_BUTTON(gtk_widget_get_parent(widget)))
            contents.text = gtk_label_get_text(GTK_LABEL(widget));
        if (GTK_IS_IMAGE(widget)) contents.errorIcon = true;
        if (GTK_IS_BUTTON(widget)) contents.ok = GTK_BUTTON(widget);
    }
    return contents;
}

// A key event for the command window, as GDK makes it of an X key event.
GdkEvent* KeyEvent(Gtk3Form& form, GdkEventType type, guint keyval) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(form.window()))));
    event->key.keyval = keyval;
    event->key.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                          &keys, &count) && count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    return event;
}

// As if GDK had translated the event from X and not yet dispatched it.
void Queue(GdkEvent* event) {
    gdk_display_put_event(gdk_display_get_default(), event);
    gdk_event_free(event);
    KeyQueueChanged();
}

GdkEvent* DeleteEvent(GtkWindow* window) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    return event;
}

// ---------------------------------------------------------------- the log

TEST_F(ToolkitTest, MemoKeepsUtf8AndLineBreaksAndCountsPositionsInCharacters) {
    Memo& memo = Form().Memo1();
    EXPECT_EQ(memo.Text(), "Memo1");
    const std::string text = "héllo\r\nwörld ✓\r\n𝄞 end";
    memo.SetText(text);
    EXPECT_EQ(memo.Text(), text);

    GtkTextBuffer* buffer = MemoBuffer();
    GtkTextIter start, end;
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    EXPECT_EQ(gtk_text_iter_get_offset(&start), 0) << "new text puts the caret at the start";

    // Character 7 is the 'w' after "héllo\r\n"; 𝄞 (four bytes) is one character.
    memo.SetSelStart(7);
    memo.SetSelLength(7);
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    gchar* selected = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    EXPECT_STREQ(selected, "wörld ✓");
    g_free(selected);
    GtkTextIter caret;
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    EXPECT_EQ(gtk_text_iter_get_offset(&caret), 14) << "the caret sits at the far end of the selection";

    memo.SetSelStart(16);
    memo.SetSelLength(1);
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    selected = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    EXPECT_STREQ(selected, "𝄞");
    g_free(selected);

    // Past the end: the caret stops at the end, the selection is empty.
    memo.SetSelStart(1000);
    memo.SetSelLength(5);
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    EXPECT_TRUE(gtk_text_iter_is_end(&start));
    EXPECT_TRUE(gtk_text_iter_equal(&start, &end));
}

TEST_F(ToolkitTest, TextsThatAreNotUtf8ShowWithReplacementCharacters) {
    Form().EditKeys().SetText("a\xff" "b");
    EXPECT_EQ(Form().EditKeys().Text(), "a\xEF\xBF\xBD" "b");
    Form().Memo1().SetText("\xc3(");
    EXPECT_EQ(Form().Memo1().Text(), "\xEF\xBF\xBD(");
}

// ---------------------------------------------------------------- the loop

TEST_F(ToolkitTest, WaitReturnsWhenASourceIsReadyWithoutDispatchingIt) {
    Form();
    app.ProcessMessages();
    bool ran = false;
    g_timeout_add(30, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &ran);
    const auto start = Clock::now();
    // Returns early (the caller re-checks its deadline), so wait until the
    // source is due; a wait that slept the whole 20 s would fail the deadline.
    while (MsSince(start) < 30.0) app.WaitForMessageOrTimeout(20000000);
    app.WaitForMessageOrTimeout(20000000);
    EXPECT_LT(MsSince(start), 10000.0) << "the wait did not wake for a due timeout";
    EXPECT_FALSE(ran) << "the wait dispatched the source";
    app.ProcessMessages();
    EXPECT_TRUE(ran) << "the next ProcessMessages did not dispatch it";
}

TEST_F(ToolkitTest, ProcessMessagesDispatchesEverythingPendingThenReturns) {
    int ran = 0;
    const auto count = [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_REMOVE;
    };
    g_idle_add_full(G_PRIORITY_HIGH, count, &ran, nullptr);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, count, &ran, nullptr);
    g_idle_add_full(G_PRIORITY_LOW, count, &ran, nullptr);
    app.ProcessMessages();
    EXPECT_EQ(ran, 3);
}

TEST_F(ToolkitTest, APauseBlocksInTheWaitInsteadOfSpinning) {
    // The pause loop the core runs: dispatch, then wait out the rest.
    app.ProcessMessages();
    const auto start = Clock::now();
    int waits = 0;
    for (;;) {
        app.ProcessMessages();
        const double left = 100.0 - MsSince(start);
        if (left <= 0) break;
        app.WaitForMessageOrTimeout((static_cast<std::uint64_t>(left) + 1) * 1000u);
        ++waits;
    }
    std::printf("[ info     ] a 100 ms pause took %.2f ms in %d waits\n", MsSince(start), waits);
    // One wait, one more for a wake-up in the last millisecond, a few for X
    // events left over from the tests before; a wait that returned at once
    // would loop thousands of times.
    EXPECT_LE(waits, 20);
}

TEST_F(ToolkitTest, IdleRunsOnceTheWindowIsUpAndCloseEndsTheLoopAfterTheHandlerReturns) {
    std::vector<std::string> events;
    FormHandlers handlers;
    handlers.onCreate = [&] {
        events.push_back("create");
        app.SetOnIdle([&] {
            app.SetOnIdle({});
            events.push_back(app.MainForm()->Visible() ? "idle, window shown" : "idle, window hidden");
            app.MainForm()->Close();
            // Still inside the handler: the window and its controls are there.
            app.ProcessMessages();
            app.MainForm()->EditKeys().SetText("after close");
            events.push_back("read back: " + app.MainForm()->EditKeys().Text());
        });
    };
    handlers.onClose = [&] { events.push_back("close"); };
    auto& form = app.CreateMainForm(handlers);
    EXPECT_FALSE(form.Visible()) << "a new window is hidden until the program shows it";
    form.SetVisible(true);
    app.Run();
    EXPECT_EQ(events, (std::vector<std::string>{"create", "idle, window shown", "close",
                                                "read back: after close"}));
    EXPECT_EQ(app.MainForm()->window(), nullptr) << "the window outlived the main loop";
}

// A go run writes to the window long before it is shown, if ever; the
// controls are made at the first show and must show what was written.
TEST_F(ToolkitTest, WhatIsWrittenBeforeTheFirstShowIsThere) {
    auto& form = app.CreateMainForm({});
    form.editwname().SetText("Zindle 3.20");
    form.EditKeys().SetText("go \xff\"kx\"");
    Memo& memo = form.Memo1();
    EXPECT_EQ(memo.Text(), "Memo1") << "a new log holds its name";
    memo.SetText("line one\nline two ω\n");
    memo.SetSelStart(9);
    memo.SetSelLength(8);
    memo.ScrollCaret();
    EXPECT_EQ(form.EditKeys().Text(), "go \xef\xbf\xbd\"kx\"") << "read back as the shown entry would give it";

    form.SetVisible(true);
    auto& gtkForm = *app.MainForm();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(dynamic_cast<GtkEntryEdit&>(gtkForm.editwname()).widget)),
                 "Zindle 3.20");
    EXPECT_EQ(gtkForm.EditKeys().Text(), "go \xef\xbf\xbd\"kx\"");
    EXPECT_EQ(gtkForm.Memo1().Text(), "line one\nline two ω\n");
    GtkTextIter start, end;
    ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(MemoBuffer(), &start, &end));
    EXPECT_EQ(gtk_text_iter_get_offset(&start), 9);
    EXPECT_EQ(gtk_text_iter_get_offset(&end), 17) << "the selection, in characters, as it was set";
}

TEST_F(ToolkitTest, AWindowClosedWhileHiddenEndsTheLoop) {
    Form().SetVisible(false);
    EXPECT_FALSE(Form().Visible());
    app.SetOnIdle([&] {
        app.SetOnIdle({});
        // The window manager's close arrives as a delete event, hidden or not.
        Queue(DeleteEvent(Form().window()));
    });
    app.Run();
    EXPECT_EQ(closes, 1);
}

// ---------------------------------------------------------------- the keyboard pump

class PumpTest : public ToolkitTest {
protected:
    // Shows the window with the command window focused and counts the key
    // presses it gets, inside the pump and elsewhere.
    void SetUp() override {
        Gtk3Form& form = Form();
        gtk_window_present(form.window());
        WaitUntil([&] { return gtk_window_is_active(form.window()); }, "the window to have the focus");
        entry = dynamic_cast<GtkEntryEdit&>(form.EditKeys()).widget;
        WaitUntil([&] { return gtk_widget_has_focus(entry); }, "the command window to have the focus");
        g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* test = static_cast<PumpTest*>(self);
                             ++(test->insidePump ? test->pumpedPresses : test->otherPresses);
                             return FALSE;
                         }), this);
        app.ProcessMessages();
    }

    bool Pump() {
        insidePump = true;
        const bool pumped = app.PumpKeyboardMessage();
        insidePump = false;
        return pumped;
    }

    GtkWidget* entry = nullptr;
    bool insidePump = false;
    int pumpedPresses = 0;
    int otherPresses = 0;
};

TEST_F(PumpTest, TakesKeyEventsAndLeavesEverythingElseInItsOrder) {
    EXPECT_FALSE(Pump()) << "nothing was pending";

    Queue(KeyEvent(Form(), GDK_KEY_PRESS, GDK_KEY_q));
    Queue(KeyEvent(Form(), GDK_KEY_RELEASE, GDK_KEY_q));
    EXPECT_TRUE(Pump());
    EXPECT_TRUE(Pump());
    EXPECT_FALSE(Pump());
    EXPECT_EQ(pumpedPresses, 1);
    EXPECT_EQ(Form().EditKeys().Text(), "q");

    // A close in front of a key: the key is taken, the close left for the loop.
    Queue(DeleteEvent(Form().window()));
    Queue(KeyEvent(Form(), GDK_KEY_PRESS, GDK_KEY_w));
    Queue(DeleteEvent(Form().window()));
    EXPECT_TRUE(Pump());
    EXPECT_EQ(Form().EditKeys().Text(), "qw");
    EXPECT_FALSE(Pump());
    EXPECT_EQ(closes, 0) << "the pump dispatched a close";
    app.ProcessMessages();
    EXPECT_EQ(closes, 2) << "a close the pump passed over was lost";
    EXPECT_EQ(pumpedPresses, 2);
    EXPECT_EQ(otherPresses, 0);

    // A due timeout is not a key event either.
    bool ran = false;
    g_timeout_add(0, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &ran);
    EXPECT_FALSE(Pump());
    EXPECT_FALSE(ran) << "the pump dispatched a timeout";
}

TEST_F(PumpTest, TakesKeyEventsStillWaitingInTheXServersQueue) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const ::KeyCode q = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, q, True, CurrentTime);
    XTestFakeKeyEvent(display, q, False, CurrentTime);
    XFlush(display);
    // Only the pump and the wait: nothing else dispatches meanwhile.
    int pumped = 0;
    const auto start = Clock::now();
    while (pumped < 2) {
        ASSERT_LT(MsSince(start), 10000.0) << "timed out waiting for the pump to take the key press and release";
        if (Pump())
            ++pumped;
        else
            app.WaitForMessageOrTimeout(50000);
    }
    EXPECT_EQ(pumpedPresses, 1);
    EXPECT_EQ(otherPresses, 0);
    EXPECT_EQ(Form().EditKeys().Text(), "q");
}

// ---------------------------------------------------------------- boxes

TEST_F(ToolkitTest, AnErrorLeavingAHandlerIsReportedInABoxOwnedByTheVisibleWindow) {
    Gtk3Form& form = Form();
    onClick = [] { throw std::runtime_error("\"x\" is not a valid integer value"); };
    BoxContents seen;
    WhenReady([&] { return !Boxes(form.window()).empty(); },
              [&] {
                  seen = Read(Boxes(form.window()).front());
                  gtk_button_clicked(seen.ok);
              });
    gtk_button_clicked(GTK_BUTTON(form.button()));
    app.ProcessMessages();  // the click runs its handler, which returns once the box is answered
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen.caption, "vrisk");
    EXPECT_EQ(seen.text, "\"x\" is not a valid integer value");
    EXPECT_TRUE(seen.errorIcon);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.owner, form.window());
    EXPECT_TRUE(Boxes(form.window()).empty()) << "the box is still there";

    // With the window hidden the report stands alone.
    form.SetVisible(false);
    WhenReady([&] { return !Boxes(form.window()).empty(); },
              [&] {
                  seen = Read(Boxes(form.window()).front());
                  gtk_button_clicked(seen.ok);
              });
    app.ShowException(std::runtime_error("hidden"));
    EXPECT_EQ(seen.text, "hidden");
    EXPECT_EQ(seen.owner, nullptr);
}

TEST_F(ToolkitTest, ErrorDialogIsModalAndOwnedByTheWindow) {
    Gtk3Form& form = Form();
    BoxContents seen;
    WhenReady([&] { return !Boxes(form.window()).empty(); },
              [&] {
                  seen = Read(Boxes(form.window()).front());
                  gtk_button_clicked(seen.ok);
              });
    app.MessageDlg("vrisk:no commands!");
    EXPECT_EQ(seen.caption, "Error");
    EXPECT_EQ(seen.text, "vrisk:no commands!");
    EXPECT_TRUE(seen.errorIcon);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.owner, form.window());
}

TEST_F(ToolkitTest, AMessageBoxOwnedByNothingLeavesTheWindowUsableWhileItWaits) {
    Gtk3Form& form = Form();
    BoxContents seen;
    int clicksWhileWaiting = -1;
    WhenReady([&] { return !Boxes(form.window()).empty(); },
              [&] {
                  seen = Read(Boxes(form.window()).front());
                  // The user presses "Send It" while the box waits: its handler runs.
                  gtk_button_clicked(GTK_BUTTON(form.button()));
                  WhenReady([&] { return clicks > 0; },
                            [&] {
                                clicksWhileWaiting = clicks;
                                gtk_button_clicked(seen.ok);
                            });
              });
    app.ShowMessageBox("No Close", "SendKeys");
    EXPECT_EQ(seen.caption, "SendKeys");
    EXPECT_EQ(seen.text, "No Close");
    EXPECT_FALSE(seen.errorIcon);
    EXPECT_FALSE(seen.modal);
    EXPECT_EQ(seen.owner, nullptr);
    EXPECT_EQ(clicksWhileWaiting, 1);
}

TEST_F(ToolkitTest, AMessageBoxClosedByTheWindowManagerReturns) {
    Gtk3Form& form = Form();
    WhenReady([&] { return !Boxes(form.window()).empty(); },
              [&] {
                  GdkEvent* event = DeleteEvent(Boxes(form.window()).front());
                  gtk_main_do_event(event);
                  gdk_event_free(event);
              });
    app.ShowMessageBox("text", "caption");
    EXPECT_TRUE(Boxes(form.window()).empty());
}

}  // namespace
}  // namespace vrisk::host::gtk
