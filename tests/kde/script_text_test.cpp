// The scripts vrisk loads into KWin: what goes into them is checked, and
// only what was checked goes in.

#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/kde/script_text.h"

namespace vrisk::host::kde {
namespace {

// The three fields are service (a unique bus name), plugin (a token) and nonce, as the refusal
// test shows by swapping each one in turn; all three are valid, so only the field under test can
// fail.
const ScriptAddress kAddress{":1.42", "vrisk-123-1", "0123456789abcdef0123456789abcdef"};
constexpr const char* kUuid = "{47660a08-6024-4c86-8fed-a0d61ca7e915}";

// From these cases, a name starts with ':' and has at least two non-empty elements split by dots,
// made of ASCII letters, digits, '-' and '_'. Quotes, backslashes, spaces, newlines, non-ASCII
// bytes and a missing colon are all refused.
TEST(ScriptText, UniqueBusNames) {
    for (const char* good : {":1.42", ":1.0", ":abc.def-1_2", ":1.2.3"}) EXPECT_TRUE(IsUniqueBusName(good)) << good;
    for (const char* bad : {"", ":", ":1", ":1.", ":.1", "1.42", ":1..2", "org.kde.KWin", ":1.4\"2", ":1.4\\2",
                            ":1.4 2", ":1.4\n", ":1.é"})
        EXPECT_FALSE(IsUniqueBusName(bad)) << bad;
    // At 302 characters this is well past the 255-byte limit that D-Bus sets for a name.
    EXPECT_FALSE(IsUniqueBusName(":1." + std::string(300, '1')));
}

// A uuid must have braces and 8-4-4-4-12 hex digits in either case; one digit short or one too
// many, a wrong separator, a non-hex letter, a quote or any trailing text are refused.
TEST(ScriptText, WindowUuids) {
    EXPECT_TRUE(IsWindowUuid(kUuid));
    EXPECT_TRUE(IsWindowUuid("{47660A08-6024-4C86-8FED-A0D61CA7E915}"));
    for (const char* bad : {"", "47660a08-6024-4c86-8fed-a0d61ca7e915", "{47660a08-6024-4c86-8fed-a0d61ca7e91}",
                            "{47660a08-6024-4c86-8fed-a0d61ca7e9155}", "{47660a08x6024-4c86-8fed-a0d61ca7e915}",
                            "{47660a08-6024-4c86-8fed-a0d61ca7e9g5}", "{47660a08-6024-4c86-8fed-a0d61ca7e91\"}",
                            "{47660a08-6024-4c86-8fed-a0d61ca7e915}x"})
        EXPECT_FALSE(IsWindowUuid(bad)) << bad;
}

// A token holds 1 to 64 characters of letters, digits and '-' only; the underscore and 'é' are
// refused like space and quote.
TEST(ScriptText, Tokens) {
    EXPECT_TRUE(IsToken("vrisk-123-1"));
    EXPECT_TRUE(IsToken(std::string(64, 'a')));
    for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("a\"b"),
                                  std::string("a\\b"), std::string("a_b"), std::string("a\nb"), std::string("é")})
        EXPECT_FALSE(IsToken(bad)) << bad;
}

TEST(ScriptText, TheWatcherCarriesItsAddressInStringLiterals) {
    const std::string text = WatcherScript(kAddress);
    // Each checked value appears only inside a double-quoted literal, so the checks that keep
    // quotes and backslashes out also stop it from ending the string.
    EXPECT_NE(text.find("var vriskTo = [\":1.42\", \"/org/vrisk/KWin\", \"org.vrisk.KWinScript\"];"),
              std::string::npos)
        << text.substr(0, 200);
    EXPECT_NE(text.find("var vriskNonce = \"0123456789abcdef0123456789abcdef\";"), std::string::npos);
    EXPECT_NE(text.find("var vriskPlugin = \"vrisk-123-1\";"), std::string::npos);
    EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder is left";
    // It reports at once, follows every change, and unloads itself once vrisk has gone.
    for (const char* part : {"workspace.clientAdded).connect", "workspace.clientRemoved).connect",
                             "workspace.clientActivated).connect", "captionChanged.connect", "minimizedChanged.connect",
                             "\"NameHasOwner\", vriskTo[0]", "\"unloadScript\", vriskPlugin", "\"Windows\", vriskNonce"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // rfind has to land exactly at the end, so the first report call is the last text of the
    // script, not just somewhere in it.
    EXPECT_EQ(text.rfind("vriskReport(null);\n"), text.size() - std::string("vriskReport(null);\n").size());
}

TEST(ScriptText, CommandsNameTheWindowByItsCheckedId) {
    const std::string activate = CommandScript(kAddress, WindowCommand::Activate, kUuid);
    EXPECT_NE(activate.find(std::string("var vriskTarget = \"") + kUuid + "\";"), std::string::npos);
    // Activate names its target by the quoted uuid, sets the active client, leaves maximizing
    // alone, and answers "Done" with the nonce.
    EXPECT_NE(activate.find("else workspace.activeClient = w;"), std::string::npos);
    EXPECT_EQ(activate.find("setMaximize"), std::string::npos);
    EXPECT_NE(activate.find("\"Done\", vriskNonce"), std::string::npos);
    EXPECT_EQ(activate.find('@'), std::string::npos);

    const std::string restore = CommandScript(kAddress, WindowCommand::Restore, kUuid);
    // Restore takes the window out of minimized and maximized states but, unlike Activate, does
    // not make it active.
    EXPECT_NE(restore.find("w.minimized = false;"), std::string::npos);
    EXPECT_NE(restore.find("w.setMaximize(false, false);"), std::string::npos);
    EXPECT_EQ(restore.find("workspace.activeClient = w;"), std::string::npos);
}

TEST(ScriptText, AValueThatFailsItsCheckMakesNoScript) {
    // Text from outside (a title, a target's name) can only come in where a
    // value is expected: each of these is refused, whatever it holds.
    const char* titles[] = {"\"; workspace.activeClient = null; \"", "Zindle 3.20", "{Zindle}", "\\\"",
                            "{47660a08-6024-4c86-8fed-a0d61ca7e915}\"+x+\""};
    // Each string is tried as a window uuid and then in turn as the service, plugin and nonce, and
    // each must throw host::Error instead of returning a script.
    for (const char* title : titles) {
        EXPECT_THROW(CommandScript(kAddress, WindowCommand::Activate, title), host::Error) << title;
        EXPECT_THROW(WatcherScript(ScriptAddress{title, kAddress.plugin, kAddress.nonce}), host::Error) << title;
        EXPECT_THROW(WatcherScript(ScriptAddress{kAddress.service, title, kAddress.nonce}), host::Error) << title;
        EXPECT_THROW(WatcherScript(ScriptAddress{kAddress.service, kAddress.plugin, title}), host::Error) << title;
    }
}

}  // namespace
}  // namespace vrisk::host::kde
