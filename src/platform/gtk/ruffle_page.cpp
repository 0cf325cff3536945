/*
 * Builds the HTML page that runs a movie in Ruffle inside a WebKit view, plus a plain page that
 * shows a failure message. RufflePage fills the template's two placeholders: the background goes
 * into the CSS, and a JavaScript object literal of settings goes into the script, with its strings
 * quoted by JsString. The page answers only through the "player" message handler, posting typed
 * messages (ready, heartbeat, loaded, trace, fscommand, call, error). The embedding side drives
 * the page by calling the global functions launcherLoad, launcherCall and launcherPlay.
 */
#include "platform/gtk/ruffle_page.h"

#include <cstdio>

#include "platform/text.h"

namespace platform {
namespace {

// Placeholders: @BACKGROUND@, @CONFIG@.
const char kPage[] = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: @BACKGROUND@; }
#stage, ruffle-player { display: block; width: 100%; height: 100%; }
</style>
<script>window.RufflePlayer = { config: { polyfills: false } };</script>
<script src="ruffle/ruffle.js"></script>
</head><body><div id="stage"></div>
<script>
(function () {
"use strict";
const config = @CONFIG@;
const post = (message) => window.webkit.messageHandlers.player.postMessage(message);
const text = (value) => (value === undefined || value === null ? "" : String(value));
let player = null;

window.addEventListener("error", (e) =>
    post({ type: "error", text: text(e.message || (e.error && e.error.message) || e.error) }));
window.addEventListener("unhandledrejection", (e) =>
    post({ type: "error", text: "unhandled rejection: " + text(e.reason && e.reason.message || e.reason) }));

// The movie's calls to the container arrive at global functions of the page.
for (const name of config.functions) {
    window[name] = (...args) => { post({ type: "call", name: name, args: args.map(text) }); };
}

// A value as the XML of the Flash external interface.
const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
const xml = (v) => {
    if (v === undefined) return "<undefined/>";
    if (v === null) return "<null/>";
    if (v === true) return "<true/>";
    if (v === false) return "<false/>";
    if (typeof v === "number") return "<number>" + v + "</number>";
    if (typeof v === "string") return "<string>" + escape(v) + "</string>";
    const tag = Array.isArray(v) ? "array" : "object";
    let out = "<" + tag + ">";
    for (const key of Object.keys(v))
        out += "<property id=\"" + escape(key) + "\">" + xml(v[key]) + "</property>";
    return out + "</" + tag + ">";
};

window.launcherLoad = async (parameters, proxies) => {
    try {
        const movie = new Uint8Array(await (await fetch("movie.swf")).arrayBuffer());
        player = window.RufflePlayer.newest().createPlayer();
        document.getElementById("stage").appendChild(player);
        player.onFSCommand = (command, args) => { post({ type: "fscommand", command: text(command), args: text(args) }); return true; };
        player.addEventListener("loadeddata", () => post({ type: "loaded" }));
        // The trace observer belongs to the player's instance, which exists
        // once the movie's header is read and before its first frame runs.
        const observe = () => { player.traceObserver = (line) => post({ type: "trace", text: text(line) }); };
        player.addEventListener("loadedmetadata", observe);
        await player.ruffle().load({
            data: movie, parameters: parameters, allowScriptAccess: true, allowNetworking: "all",
            socketProxy: proxies, autoplay: "on", unmuteOverlay: "hidden", splashScreen: false,
            contextMenu: "off", preferredRenderer: config.renderer, backgroundColor: config.background,
            letterbox: "on", openUrlMode: "deny", showSwfDownload: false, logLevel: "warn",
        });
        observe();
    } catch (e) {
        post({ type: "error", text: "the movie did not load: " + text(e && e.message || e) });
    }
};

// Calls a function the movie offers, once it offers it; {missing} when it
// never does within the wait.
window.launcherCall = async (name, args) => {
    const until = Date.now() + config.callWaitMs;
    while (!player || typeof player[name] !== "function") {
        if (Date.now() > until) return { missing: true };
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return { xml: xml(player.ruffle().callExternalInterface(name, ...args)) };
};

window.launcherPlay = (playing) => {
    if (!player) return;
    if (playing) player.ruffle().play(); else player.ruffle().pause();
};

setInterval(() => post({ type: "heartbeat", playing: !!player && !!player.ruffle().isPlaying,
                         hidden: document.hidden }),
            config.heartbeatMs);
post({ type: "ready" });
})();
</script>
</body></html>
)page";

// Only the first occurrence is replaced, which is enough because each placeholder appears once in
// kPage; a missing placeholder leaves the string unchanged.
void Replace(std::string* s, const std::string& from, const std::string& to) {
    size_t at = s->find(from);
    if (at != std::string::npos)
        s->replace(at, from.size(), to);
}

} // namespace

// Produces a double-quoted JavaScript literal. Quotes and backslashes get a backslash; control
// characters, DEL and angle brackets become \xNN, so a value cannot end the script element. For
// example, a</script> becomes "a\x3c/script\x3e".
std::string JsString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>') {
            char escaped[8];
            // The buffer fits the backslash, the x, two hex digits and the terminator.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            // Bytes of 0x80 and above are copied unchanged, so multibyte sequences stay whole.
            out += static_cast<char>(c); // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

std::string RufflePage(const RufflePageOptions& options) {
    std::string functions = "[";
    for (const std::string& name : options.containerFunctions)
        functions += (functions.size() > 1 ? "," : "") + JsString(name);
    functions += "]";
    // For example, this could yield { background: "#000", renderer: "webgl", functions: [],
    // heartbeatMs: 500, callWaitMs: 3000 }, read by the page as config.
    std::string config = "{ background: " + JsString(options.background) +
                         ", renderer: " + JsString(options.renderer) + ", functions: " + functions +
                         ", heartbeatMs: " + std::to_string(options.heartbeatMs) +
                         ", callWaitMs: " + std::to_string(options.callWaitMs) + " }";
    std::string page = kPage;
    // The CSS gets the background text as it is, while the config carries the quoted copy that
    // becomes Ruffle's backgroundColor.
    Replace(&page, "@BACKGROUND@", options.background);
    Replace(&page, "@CONFIG@", config);
    return page;
}

std::string RuffleFailurePage(const std::string& message) {
    // The message is XML-escaped because it becomes the text of a paragraph, centred on a fixed
    // dark background.
    std::string escaped = text::XmlEscape(message);
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;"
           "height:100%;background:#202020;color:#f0f0f0;font:16px sans-serif;display:flex;"
           "align-items:center;justify-content:center;text-align:center}</style></head>"
           "<body><p>" +
           escaped + "</p></body></html>";
}

} // namespace platform
