/*
 * Parses the line-based movie script into handlers, expands $ variables inside a statement's
 * words, and splits query strings into decoded name-value pairs. ParseMovieScript checks the magic
 * first line, then splits each later line with SplitScriptLine. It opens a handler on 'on', closes
 * it on 'end', and checks each statement against kStatements for its word count. Statements are
 * only stored as words. ExpandScriptWord is later called with a ScriptContext that supplies
 * arguments, flash variables and reply values.
 */
#include "platform/flash/movie_script.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/flash/swf_movie.h"

namespace platform {
namespace {

// Gives the bounds on the number of words after a statement's name; ParseMovieScript rejects any
// line outside them.
struct Arity {
    const char* name;
    size_t least, most; // words after the statement
};

// A verb not listed here fails to parse. call takes its name plus up to 98 arguments.
const Arity kStatements[] = {
    {"connect", 2, 2}, {"addresses", 2, 2}, {"request", 1, 3}, {"draw", 3, 3},      {"rect", 5, 5},
    {"text", 3, 4},    {"fill", 1, 1},      {"call", 1, 99},   {"fscommand", 1, 2}, {"log", 1, 1},
};

// Accepts an optional minus followed by digits, fewer than 10 characters in all, so atoi stays in
// range. For example, -99999999 and 999999999 pass, but 1000000000 does not.
bool IsInteger(const std::string& s) {
    if (s.empty())
        return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return s.size() < 10;
}

// Always returns false, so callers can write return Fail(...). why may be null, in which case no
// reason is stored.
bool Fail(std::string* why, int line, const std::string& reason) {
    if (why)
        *why = "line " + std::to_string(line) + ": " + reason;
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and %XX becomes one byte. A '%' that is not followed by two hex digits stays
// as it is, so "a%2" is kept whole.
std::string UrlDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
                   HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// Quotes group blanks and may sit inside a word, so ab"c d"e gives the single word abc de. An
// empty pair of quotes still makes an empty word, because the opening quote sets inWord. A '#' is
// kept inside quotes; outside them it ends the line.
bool SplitScriptLine(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        if (c == '#')
            break;
        if (c == '"') {
            quoted = true;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord)
                words->push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return false;
    if (inWord)
        words->push_back(word);
    return true;
}

bool ParseMovieScript(const std::string& text, std::vector<ScriptHandler>* handlers,
                      std::string* why) {
    handlers->clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Points into handlers while a handler is open. handlers only grows when no handler is open,
    // so a push_back never invalidates a live pointer.
    ScriptHandler* open = nullptr;
    std::vector<std::string> words;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            // The first line only needs to start with the magic; the rest of it is ignored. An
            // empty text has no first line and parses as no handlers.
            if (line.compare(0, sizeof kMovieScriptMagic - 1, kMovieScriptMagic) != 0)
                return Fail(why, number, "the script does not start with its magic line");
            continue;
        }
        if (!SplitScriptLine(line, &words))
            return Fail(why, number, "a quote is not closed");
        if (words.empty())
            continue;
        const std::string& verb = words[0];
        if (verb == "on") {
            if (open)
                return Fail(why, number, "a handler begins inside another");
            if (words.size() < 2)
                return Fail(why, number, "'on' needs an event");
            ScriptHandler h;
            const std::string& event = words[1];
            // Each event fixes an exact word count. click takes X Y W H and stores the area as
            // corners, so click 10 20 30 40 gives the area from 10,20 to 40,60.
            if (event == "start" && words.size() == 2) {
                h.kind = ScriptHandler::Start;
            } else if (event == "call" && words.size() == 3) {
                h.kind = ScriptHandler::Call;
                h.name = words[2];
            } else if ((event == "reply" || event == "fail") && words.size() == 3) {
                h.kind = event == "reply" ? ScriptHandler::Reply : ScriptHandler::Fail;
                h.name = words[2];
            } else if (event == "click" && words.size() == 6 && IsInteger(words[2]) &&
                       IsInteger(words[3]) && IsInteger(words[4]) && IsInteger(words[5])) {
                h.kind = ScriptHandler::Click;
                int x = std::atoi(words[2].c_str()), y = std::atoi(words[3].c_str());
                h.area =
                    RECT{x, y, x + std::atoi(words[4].c_str()), y + std::atoi(words[5].c_str())};
            } else {
                return Fail(why, number, "unknown handler 'on " + event + "'");
            }
            handlers->push_back(std::move(h));
            open = &handlers->back();
            continue;
        }
        if (verb == "end") {
            if (!open)
                return Fail(why, number, "'end' without a handler");
            open = nullptr;
            continue;
        }
        // The word count is checked before placement. A misspelt verb outside a handler is
        // therefore reported as unknown.
        const Arity* arity = nullptr;
        for (const Arity& a : kStatements)
            if (verb == a.name)
                arity = &a;
        if (!arity)
            return Fail(why, number, "unknown statement '" + verb + "'");
        size_t n = words.size() - 1;
        if (n < arity->least || n > arity->most)
            return Fail(why, number, "wrong number of words for '" + verb + "'");
        if (!open)
            return Fail(why, number, "a statement outside a handler");
        // Words are stored unexpanded together with the line number. Expansion happens later, with
        // the running handler's context.
        open->body.push_back(ScriptLine{number, words});
    }
    if (open)
        return Fail(why, number, "the last handler has no 'end'");
    return true;
}

// Scans left to right; a '$' at the end of the word, or before anything it does not recognise, is
// copied as is. $1..$8 index args from zero, and a missing argument gives nothing, so with args
// {"a"} the word x$1$2 becomes xa.
std::string ExpandScriptWord(const std::string& word, const ScriptContext& context) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        if (word[i] != '$' || i + 1 == word.size()) {
            out += word[i++];
            continue;
        }
        char next = word[i + 1];
        if (next >= '1' && next <= '8') {
            size_t index = static_cast<size_t>(next - '1');
            if (index < context.args.size())
                out += context.args[index];
            i += 2;
            continue;
        }
        // The name runs over letters, digits and underscores only, so $flashvars.port/x expands
        // port and keeps /x. A null map or an unknown name expands to nothing.
        static const std::string kFlashvars = "flashvars.";
        if (word.compare(i + 1, kFlashvars.size(), kFlashvars) == 0) {
            size_t begin = i + 1 + kFlashvars.size(), end = begin;
            while (end < word.size() &&
                   (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_'))
                ++end;
            std::string name = word.substr(begin, end - begin);
            if (context.flashvars) {
                auto it = context.flashvars->find(name);
                if (it != context.flashvars->end())
                    out += it->second;
            }
            i = end;
            continue;
        }
        // This is a prefix match, so $sizes expands $size and keeps the trailing s.
        if (word.compare(i + 1, 4, "size") == 0) {
            out += context.size;
            i += 5;
            continue;
        }
        if (word.compare(i + 1, 6, "failed") == 0) {
            out += context.failed;
            i += 7;
            continue;
        }
        out += word[i++];
    }
    return out;
}

// Splits on '&' and skips empty pairs. A name without '=' gets an empty value, and a repeated name
// keeps its last value, so a=1&&b&a=2 gives a=2 and b empty. The <= bound reads a final pair after
// the last '&'. An empty query yields an empty map.
std::map<std::string, std::string> ParseQueryString(const std::string& query) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at <= query.size()) {
        size_t amp = query.find('&', at);
        if (amp == std::string::npos)
            amp = query.size();
        std::string pair = query.substr(at, amp - at);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string name = UrlDecode(pair.substr(0, eq));
            std::string value = eq == std::string::npos ? "" : UrlDecode(pair.substr(eq + 1));
            out[name] = value;
        }
        at = amp + 1;
    }
    return out;
}

} // namespace platform
