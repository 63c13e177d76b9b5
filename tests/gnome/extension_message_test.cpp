#include "host/gnome/portal_remote_desktop.h"
#include "host/gnome/shell_extension.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <fstream>
#include <iterator>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include "host/posix/random_token.h"

namespace vrisk::host::gnome {
namespace {

// Whether `token` is one of PortalToken's for one of `kinds`: "vrisk_",
// the kind, "_" and 32 lower-case hexadecimal digits.
bool IsPortalToken(const std::string& token, std::initializer_list<const char*> kinds) {
    for (const char* kind : kinds) {
        const std::string prefix = std::string("vrisk_") + kind + "_";
        if (token.size() == prefix.size() + 32 && token.rfind(prefix, 0) == 0 &&
            token.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

// What the user reads for each state GNOME Shell tells of the extension:
// every one names the form this shell takes, and those the user can mend say
// how.
TEST(GnomeExtensionMessage, SaysWhatIsMissingAndHowToEnableIt) {
    struct Case {
        const ExtensionForm& form;
        bool shell;
        std::optional<double> state;
        const char* error;
        const char* says;
        bool tellsEnable;
    };
    const Case cases[] = {
        {kScriptExtension, false, std::nullopt, "", "GNOME Shell is not on this session bus", false},
        {kScriptExtension, true, std::nullopt, "", "is not installed", true},
        {kScriptExtension, true, 2, "", "is not enabled: enable it with `gnome-extensions enable windows@vrisk.invalid`",
         true},
        {kModuleExtension, true, 2, "",
         "is not enabled: enable it with `gnome-extensions enable windows45@vrisk.invalid`", true},
        {kScriptExtension, true, 6, "", "is not enabled", true},
        {kModuleExtension, true, 3, "SyntaxError: x", "failed to start (SyntaxError: x)", true},
        {kScriptExtension, true, 4, "",
         "does not support this version of GNOME Shell; it is written for GNOME Shell 43 and 44", false},
        {kModuleExtension, true, 4, "",
         "does not support this version of GNOME Shell; it is written for GNOME Shell 45 to 48", false},
        {kScriptExtension, true, 1, "", "is enabled but does not answer on D-Bus", true},
        {kModuleExtension, true, 99, "", "is not running (state 99)", true},
    };
    for (const Case& c : cases) {
        const std::string message = ExtensionMissingMessage(c.form, c.shell, c.state, c.error);
        const std::string enable = std::string("gnome-extensions enable ") + c.form.uuid;
        EXPECT_NE(message.find(c.form.uuid), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find(enable) != std::string::npos, c.tellsEnable) << message;
    }
}

// 43 and 44 load scripts, 45 on modules; a shell that does not tell its
// version is taken for a new one.
TEST(GnomeExtensionForm, FollowsTheShellsMajorVersion) {
    const std::pair<int, const char*> cases[] = {
        {42, "windows@vrisk.invalid"},   {43, "windows@vrisk.invalid"},   {44, "windows@vrisk.invalid"},
        {45, "windows45@vrisk.invalid"}, {48, "windows45@vrisk.invalid"}, {49, "windows45@vrisk.invalid"},
        {0, "windows45@vrisk.invalid"},
    };
    for (const auto& [major, uuid] : cases) EXPECT_STREQ(ExtensionFormFor(major).uuid, uuid) << major;
}

// The metadata the build makes names the uuid and exactly the versions vrisk
// says each form is written for: a version added on one side only would have
// vrisk blame the wrong form, or GNOME refuse one vrisk offers.
TEST(GnomeExtensionForm, TheBuiltMetadataNamesTheSameVersions) {
    for (const ExtensionForm* form : {&kScriptExtension, &kModuleExtension}) {
        const std::string dir = std::string(VRISK_EXTENSION_BUILD_DIR) + "/" + form->uuid;
        std::ifstream in(dir + "/metadata.json");
        ASSERT_TRUE(in) << "no " << dir << "/metadata.json";
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string versions;
        for (int v = form->firstShell; v <= form->lastShell; ++v)
            versions += (versions.empty() ? "\"" : ", \"") + std::to_string(v) + "\"";
        EXPECT_NE(text.find(std::string("\"uuid\": \"") + form->uuid + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"shell-version\": [" + versions + "]"), std::string::npos) << text;
        std::ifstream js(dir + "/extension.js");
        const std::string code((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
        // Each form has the service and its own entry point, and only it.
        const bool module = form == &kModuleExtension;
        EXPECT_NE(code.find("class WindowService"), std::string::npos) << dir;
        EXPECT_EQ(code.find("export default class") != std::string::npos, module) << dir;
        EXPECT_EQ(code.find("\nfunction init(") != std::string::npos, !module) << dir;
        // It answers the installed vrisk by the path the metadata names.
        const std::string key = "\"vrisk-program\": \"/";
        const std::size_t at = text.find(key);
        const std::size_t end = at == std::string::npos ? at : text.find('"', at + key.size());
        EXPECT_TRUE(end != std::string::npos && text.compare(end - 10, 10, "/bin/vrisk") == 0) << text;
    }
}

// Who holds the extension's name instead of the shell, as far as the bus
// tells, and what then mends it: the extension, enabled, takes the name
// once that program has gone; else it must be enabled.
TEST(GnomeExtensionMessage, NamesTheProgramThatHoldsTheName) {
    struct Case {
        BusPeer holder;
        std::optional<double> state;
        const char* who;
        const char* mend;
    };
    const Case cases[] = {
        {{":1.23", 4242, "/usr/bin/python3.11"}, 1, "(process 4242, /usr/bin/python3.11, D-Bus connection :1.23)",
         "End that program; the extension, which is enabled, then takes the name, and run vrisk again"},
        {{":1.23", 4242, ""}, 2, "(process 4242, D-Bus connection :1.23)",
         "End that program; then enable the extension with `gnome-extensions enable windows@vrisk.invalid`"},
        {{":1.7", std::nullopt, ""}, std::nullopt, "(D-Bus connection :1.7)",
         "then enable the extension with `gnome-extensions enable windows@vrisk.invalid`"},
    };
    for (const Case& c : cases) {
        const std::string message = NameHeldMessage(kScriptExtension, c.holder, c.state);
        EXPECT_EQ(message.rfind("the D-Bus name invalid.vrisk.Windows, where vrisk's GNOME Shell extension "
                                "windows@vrisk.invalid answers, is held by another program ",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find(c.who), std::string::npos) << message;
        EXPECT_NE(message.find("not by GNOME Shell: vrisk does not take its answers"), std::string::npos) << message;
        EXPECT_NE(message.find(c.mend), std::string::npos) << message;
    }
}

// Handle tokens are random: no two alike, no count or process id in them
// for another program to work out, and each makes a valid request path.
TEST(GnomePortal, TokensAreUnguessableAndMakeValidPaths) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = PortalToken("request");
        ASSERT_TRUE(IsPortalToken(token, {"request"})) << token;
        EXPECT_TRUE(seen.insert(token).second) << token << " came twice";
        const std::string path = PortalRequestPath(":1.42", token);
        EXPECT_EQ(path, "/org/freedesktop/portal/desktop/request/1_42/" + token);
        EXPECT_GT(sd_bus_object_path_is_valid(path.c_str()), 0) << path;
    }
    // Over the 16 bytes of a thousand tokens every hexadecimal digit turns
    // up at every place: no fixed part hides in the random one.
    for (std::size_t at = 0; at < 32; ++at) {
        std::set<char> digits;
        for (const std::string& token : seen) digits.insert(token[std::string("vrisk_request_").size() + at]);
        EXPECT_EQ(digits.size(), 16u) << "place " << at;
    }
    EXPECT_EQ(RandomHex(3).size(), 6u);
}

TEST(GnomePortal, TheRequestPathFollowsTheSendersName) {
    EXPECT_EQ(PortalRequestPath(":1.42", "vrisk_request_7"),
              "/org/freedesktop/portal/desktop/request/1_42/vrisk_request_7");
    EXPECT_EQ(PortalRequestPath(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

}  // namespace
}  // namespace vrisk::host::gnome
