#include "host/gnome/portal_remote_desktop.h"
#include "host/gnome/shell_extension.h"

#include <gtest/gtest.h>

namespace vrisk::host::gnome {
namespace {

// What the user reads for each state GNOME Shell tells of the extension:
// every one names the extension, and those the user can mend say how.
TEST(GnomeExtensionMessage, SaysWhatIsMissingAndHowToEnableIt) {
    const std::string enable = "gnome-extensions enable windows@vrisk.invalid";
    struct Case {
        bool shell;
        std::optional<double> state;
        const char* error;
        const char* says;
        bool tellsEnable;
    };
    const Case cases[] = {
        {false, std::nullopt, "", "GNOME Shell is not on this session bus", false},
        {true, std::nullopt, "", "is not installed", true},
        {true, 2, "", "is not enabled: enable it with `" "gnome-extensions enable windows@vrisk.invalid" "`", true},
        {true, 6, "", "is not enabled", true},
        {true, 3, "SyntaxError: x", "failed to start (SyntaxError: x)", true},
        {true, 4, "", "does not support this version of GNOME Shell", false},
        {true, 1, "", "is enabled but does not answer on D-Bus", true},
        {true, 99, "", "is not running (state 99)", true},
    };
    for (const Case& c : cases) {
        const std::string message = ExtensionMissingMessage(c.shell, c.state, c.error);
        EXPECT_NE(message.find("windows@vrisk.invalid"), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.find(enable) != std::string::npos, c.tellsEnable) << message;
    }
}

TEST(GnomePortal, TheRequestPathFollowsTheSendersName) {
    EXPECT_EQ(PortalRequestPath(":1.42", "vrisk_request_7"),
              "/org/freedesktop/portal/desktop/request/1_42/vrisk_request_7");
    EXPECT_EQ(PortalRequestPath(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

}  // namespace
}  // namespace vrisk::host::gnome
