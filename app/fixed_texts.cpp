#include "app/fixed_texts.h"

namespace vrisk {

const char* const CaptionFormat = "vrisk (%s/%s/%s %s) %s";

const char* const DefaultCommand = "\"aZindle 3.20\" k$S@{F4} z4";
const char* const DefaultTarget = "Zindle 3.20";

const char* const HelpText =
    "vrisk   sendkeys to any app, but created to torment Zindle. Written by the\r\n"
    "vrisk developers. Free to use, copy and pass on, changed or not, at no cost.\r\n"
    "It comes with no warranty of any kind: use it at your own risk, and look at\r\n"
    "which window has the focus before you let it type anything.\r\n"
    "vrisk       Produces this message and a screen with an edit box you can enter\r\n"
    "            magic runes (MRs) including normal keystrokes to send to an\r\n"
    "            application. Edit box starts containing example kill zindle MRs.\r\n"
    "vrisk MRs   Displays magic runes in edit box, doesn't send.\r\n"
    "vrisk go MRs    Sends MRs to an application, as per MRs:\r\n"
    "\"aApp Title\"  All of these should be in quotes if spaces. Searches for an app\r\n"
    "  with a window title *containing* \"App Title\". Bad things will probably\r\n"
    "  happen if you activate the wrong app -- actually, probably'll happen anyway.\r\n"
    "  ... \"a?App etc\": with \"go\", just exits if it can't activate the app. \"a!App\"\r\n"
    "  tries to activate the app immediately -- as does ? if last item.\r\n"
    "d dont close, aka d:ebug. Leaves the vrisk window open, where you can at least\r\n"
    "  usually tell if the application got activated.\r\n"
    "k Keys, as per the sendkeys codes more-or-less: +:shift; $=control; @:alt.\r\n"
    "  A vast repertory of windows function key combinations is supported with {},\r\n"
    "  i.e. \"k@{F4}\". \"k{@}\" sends normal @ sign. See the sendkeys source.\r\n"
    "os+/-:Fix/don't upper-case control/alt chars. ot-/+:formstyle is\r\n"
    "  fsNormal/OnTop. ow100:Set per keystroke millisecond delay. See readme.txt.\r\n"
    "w200 Wait 200 milliseconds.\r\n"
    "z Wait until the application is no longer active. z10 Wait no more than 10\".\r\n"
    "-----------------------------------------------------------------------------";

}  // namespace vrisk
