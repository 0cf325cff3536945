#pragma once

// The web page the Flash control of the GTK desktop runs Ruffle in, and the
// small pieces of text the control and the page exchange.
//
// The page loads ruffle.js from ruffle/, makes one player filling the
// window, and talks to the control through the script message handler
// "player": {type: "ready"} once it can take a movie, "loaded" when the
// movie's first data is in, "heartbeat" every second with whether Ruffle
// still plays, "call" for a container function the movie called, "fscommand",
// "trace", and "error" for anything that went wrong in the page. The
// control drives it through launcherLoad(parameters, proxies),
// launcherCall(name, args) (a promise of the call's answer as XML, after
// waiting for the movie to offer the function), launcherPlay(playing).

#include <string>
#include <vector>

namespace platform {

struct RufflePageOptions {
    std::string background = "#FFFFFF";          // the movie's stage colour, CSS
    std::string renderer = "canvas";             // Ruffle's preferredRenderer
    std::vector<std::string> containerFunctions; // the movie may call these
    int heartbeatMs = 1000;
    int callWaitMs = 20000; // how long a call waits for the movie to offer its function
};

std::string RufflePage(const RufflePageOptions& options);

// A page saying the movie cannot be played, for when the watchdog gives up.
std::string RuffleFailurePage(const std::string& message);

// Text as a JavaScript string literal (double-quoted, everything outside
// printable ASCII escaped).
std::string JsString(const std::string& text);

} // namespace platform
