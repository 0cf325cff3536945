#pragma once

// The script a stand-in movie may carry, one statement a line:
//
//   #!movie-script 1
//   on call _InitGameParams            # handlers: start, call NAME,
//     connect 127.0.0.1 $flashvars.port #   click X Y W H, reply PATH, fail PATH
//     request images/a.png
//   end
//
// Statements: connect HOST PORT, addresses DIR BASE, request PATH [A B],
// draw PATH X Y, text X Y "TEXT" [RRGGBB], fill RRGGBB, rect X Y W H RRGGBB,
// call NAME ARG..., fscommand CMD [ARGS], log "TEXT".
// Words are separated by blanks, double quotes group words, '#' starts a
// comment. $1..$8 are the running handler's arguments, $flashvars.NAME a
// flash variable, $size and $failed belong to a file reply.

#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

struct ScriptLine {
    int number = 0;
    std::vector<std::string> words; // words[0] is the statement
};

struct ScriptHandler {
    enum Kind { Start, Call, Click, Reply, Fail } kind = Start;
    std::string name; // the function of Call, the path of Reply and Fail
    RECT area;        // Click, in stage pixels
    std::vector<ScriptLine> body;
};

// Parses a whole script (its first line the magic); false with "line N:
// reason" in *why when a line is not understood.
bool ParseMovieScript(const std::string& text, std::vector<ScriptHandler>* handlers,
                      std::string* why);

// Splits one line into words; false on an unclosed quote.
bool SplitScriptLine(const std::string& line, std::vector<std::string>* words);

struct ScriptContext {
    std::vector<std::string> args; // $1..$8
    const std::map<std::string, std::string>* flashvars = nullptr;
    std::string size, failed; // of a file reply
};

// Replaces $1..$8, $flashvars.NAME, $size and $failed inside a word; an
// unknown variable is left as it stands, a missing value becomes empty.
std::string ExpandScriptWord(const std::string& word, const ScriptContext& context);

// NAME=VALUE pairs of a query string, URL-decoded.
std::map<std::string, std::string> ParseQueryString(const std::string& query);

} // namespace platform
