/*
 * Turns fetched HTML bytes into a page model, makes link addresses absolute, lays the page out and
 * paints it. ParseHtml reads the bytes with libxml2's forgiving HTML parser, and a Builder walks
 * the tree depth first. The Builder gathers text runs into a current block and pushes that block
 * onto the page at block boundaries, while the head gives the title and meta refresh and the body
 * gives the colors. LayOutPage turns the blocks into positioned, word-wrapped boxes. PaintPage
 * draws those boxes shifted by the scroll offset, looking images up by address in a map like the
 * one layout used. An image absent from the map at layout time gets no box, so the layout has to
 * be redone once images arrive.
 */
#include "platform/web/html_page.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <strings.h>

#include "platform/text.h"

namespace platform {
namespace {

// Each byte is cast to unsigned char because tolower must not receive a negative value for bytes
// above 127.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A missing attribute and an empty one both give an empty string. The libxml2 value is copied
// before xmlFree releases it.
std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string out = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return out;
}

// Matches element nodes only, ignoring case, so "TITLE" and "title" both match.
bool Is(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name &&
           strcasecmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// "#rgb", "#rrggbb" or a few names.
bool ParseColor(std::string text, COLORREF* color) {
    // Lowercasing lets "White" and "#FFF" match. Only trailing white space is trimmed, so a
    // leading blank makes the parse fail.
    text = Lower(text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    static const std::pair<const char*, COLORREF> names[] = {
        {"white", RGB(255, 255, 255)}, {"black", RGB(0, 0, 0)},  {"red", RGB(255, 0, 0)},
        {"green", RGB(0, 128, 0)},     {"blue", RGB(0, 0, 255)}, {"gray", RGB(128, 128, 128)},
        {"silver", RGB(192, 192, 192)}};
    for (const auto& [name, value] : names)
        if (text == name) {
            *color = value;
            return true;
        }
    if (text.empty() || text[0] != '#')
        return false;
    std::string hex = text.substr(1);
    // A short form doubles each digit, so "#1a2" becomes "11aa22", which parses to red 0x11, green
    // 0xaa and blue 0x22.
    if (hex.size() == 3)
        hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    // Any other length or a non-hex digit fails and leaves *color as it was, so "#12345" and
    // "rgb(1,2,3)" are rejected.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    *color = RGB(static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                 static_cast<int>(v & 0xFF));
    return true;
}

// The value of one property of a style attribute.
std::string StyleValue(const std::string& style, const std::string& property) {
    // The search runs on a lowercased copy, so the value returned is lowercase too.
    std::string lower = Lower(style);
    size_t at = 0;
    while ((at = lower.find(property, at)) != std::string::npos) {
        // A match counts only at a declaration's start, so "color" is not found inside
        // "background-color" because '-' precedes it.
        bool start = at == 0 || lower[at - 1] == ';' ||
                     std::isspace(static_cast<unsigned char>(lower[at - 1]));
        size_t colon = lower.find_first_not_of(" \t", at + property.size());
        if (start && colon != std::string::npos && lower[colon] == ':') {
            size_t end = lower.find(';', colon);
            std::string value =
                lower.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
        at += property.size();
    }
    return {};
}

// Gathers text into current_ until a block boundary calls Flush. Image blocks bypass current_ and
// go straight onto the page.
class Builder {
public:
    explicit Builder(HtmlPage* page) : page_(page) {}

    // Visits node and its following siblings, recursing into children. href is the link address in
    // force for any text found, or empty.
    void Walk(xmlNode* node, const std::string& href) {
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                Text(reinterpret_cast<const char*>(n->content), href);
                continue;
            }
            if (n->type != XML_ELEMENT_NODE)
                continue;
            std::string name = Lower(reinterpret_cast<const char*>(n->name));
            // These elements are skipped together with all their content.
            if (name == "script" || name == "style" || name == "noscript" || name == "template")
                continue;
            if (name == "head") {
                Head(n->children);
                continue;
            }
            if (name == "title") {
                continue;
            }
            // body only sets the colors here. It is not a block element, so its children are then
            // walked inline below.
            if (name == "body")
                Body(n);
            // A flush before and after keeps heading text in a block of its own. The closing Flush
            // resets the kind back to Paragraph.
            if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
                Flush();
                current_.kind = HtmlBlock::Heading;
                current_.level = name[1] - '0';
                Walk(n->children, href);
                Flush();
                continue;
            }
            if (name == "img") {
                std::string src = Attribute(n, "src");
                if (!src.empty()) {
                    Flush();
                    HtmlBlock image;
                    image.kind = HtmlBlock::Image;
                    image.src = src;
                    page_->blocks.push_back(image);
                }
                continue;
            }
            if (name == "br") {
                Flush();
                continue;
            }
            // Inline elements such as span or b are not flushed, so their text joins the
            // surrounding paragraph.
            bool block = name == "p" || name == "div" || name == "li" || name == "tr" ||
                         name == "ul" || name == "ol" || name == "table" || name == "form" ||
                         name == "center" || name == "section" || name == "article" ||
                         name == "header" || name == "footer" || name == "nav";
            if (block)
                Flush();
            // An a element with an href sets the link for everything inside it. Any other element
            // passes on the link it was given.
            std::string link =
                name == "a" && !Attribute(n, "href").empty() ? Attribute(n, "href") : href;
            Walk(n->children, link);
            if (block)
                Flush();
        }
    }

    void Flush() {
        // A block whose runs are all blanks is dropped, so an empty <p> adds nothing. current_ is
        // reset either way.
        bool empty = std::all_of(current_.runs.begin(), current_.runs.end(), [](const HtmlRun& r) {
            return r.text.find_first_not_of(L' ') == std::wstring::npos;
        });
        if (!empty)
            page_->blocks.push_back(current_);
        current_ = HtmlBlock{};
    }

private:
    void Text(const char* utf8, const std::string& href) {
        if (!utf8)
            return;
        // White space collapses to single blanks, as a browser shows text.
        std::wstring text;
        bool space = false;
        for (wchar_t c : text::Utf8ToWide(utf8)) {
            if (c == L' ' || c == L'\n' || c == L'\t' || c == L'\r') {
                space = true;
                continue;
            }
            // A blank is added before a word only if something precedes it in the block, so a
            // block never starts with a blank.
            if (space && (!text.empty() || !current_.runs.empty()))
                text += L' ';
            space = false;
            text += c;
        }
        // A trailing blank is kept so the next text node stays apart. For example, "Hello "
        // followed by a link "world" shows as two words.
        if (space && !text.empty())
            text += L' ';
        if (text.empty())
            return;
        // Consecutive text with the same link, or with none, merges into one run.
        if (!current_.runs.empty() && current_.runs.back().href == href)
            current_.runs.back().text += text;
        else
            current_.runs.push_back(HtmlRun{text, href});
    }

    // Only direct children of head are scanned. A later title replaces an earlier one.
    void Head(xmlNode* node) {
        for (xmlNode* n = node; n; n = n->next) {
            if (Is(n, "title") && n->children && n->children->content)
                page_->title =
                    text::Utf8ToWide(reinterpret_cast<const char*>(n->children->content));
            if (Is(n, "meta") && Lower(Attribute(n, "http-equiv")) == "refresh") {
                std::string content = Attribute(n, "content");
                page_->hasRefresh = true;
                // atoi reads the leading seconds. For "5; URL='next.html'" this gives 5. The
                // "url=" is found case-insensitively but taken from the original text, so the
                // target keeps its case: next.html once the quotes are stripped.
                page_->refreshSeconds = std::max(0, std::atoi(content.c_str()));
                std::string lower = Lower(content);
                size_t url = lower.find("url=");
                if (url != std::string::npos) {
                    std::string target = content.substr(url + 4);
                    target.erase(0, target.find_first_not_of(" '\""));
                    while (!target.empty() &&
                           (target.back() == '\'' || target.back() == '"' ||
                            std::isspace(static_cast<unsigned char>(target.back()))))
                        target.pop_back();
                    page_->refreshUrl = target;
                }
            }
        }
    }

    void Body(xmlNode* body) {
        std::string style = Attribute(body, "style");
        std::string background = Attribute(body, "bgcolor");
        // The bgcolor attribute wins over style, and background-color wins over the background
        // shorthand. A shorthand such as "#fff url(x)" fails to parse and gives no background.
        if (background.empty())
            background = StyleValue(style, "background-color");
        if (background.empty())
            background = StyleValue(style, "background");
        COLORREF color;
        if (ParseColor(background, &color)) {
            page_->hasBackground = true;
            page_->background = color;
        }
        std::string text = Attribute(body, "text");
        if (text.empty())
            text = StyleValue(style, "color");
        // If the color fails to parse, the default black stays.
        if (ParseColor(text, &color))
            page_->text = color;
    }

    HtmlPage* page_;
    HtmlBlock current_;
};

} // namespace

HtmlPage ParseHtml(const std::string& bytes) {
    HtmlPage page;
    // The length is capped at 1 << 24 bytes (16 MiB) to fit the parser's int, and anything beyond
    // that is ignored. HTML_PARSE_NONET stops libxml2 from fetching anything over the network.
    htmlDocPtr doc = htmlReadMemory(
        bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 24)), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
            HTML_PARSE_NOBLANKS);
    if (!doc)
        return page;
    Builder builder(&page);
    builder.Walk(xmlDocGetRootElement(doc), "");
    // A final Flush keeps trailing text that no block element closed.
    builder.Flush();
    xmlFreeDoc(doc);
    return page;
}

std::string ResolveUrl(const std::string& base, const std::string& relative) {
    if (relative.empty())
        return base;
    size_t colon = relative.find(':');
    // A colon before any '/', '?' or '#' marks a scheme, so "mailto:x" is returned as is, while
    // "a/b:c" is resolved.
    if (colon != std::string::npos && relative.find_first_of("/?#") > colon)
        return relative; // it has a scheme of its own
    size_t schemeEnd = base.find("://");
    std::string scheme = schemeEnd == std::string::npos ? "" : base.substr(0, schemeEnd);
    size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    size_t pathStart = base.find_first_of("/?#", hostStart);
    std::string origin = base.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty())
        path = "/";
    if (relative.compare(0, 2, "//") == 0)
        return scheme + ":" + relative;
    // A fragment replaces the base's fragment but keeps its query.
    if (relative[0] == '#')
        return base.substr(0, base.find('#')) + relative;
    if (relative[0] == '?')
        return origin + path + relative;
    // With the base above, "../c" joins to "/a/../c".
    std::string joined =
        relative[0] == '/' ? relative : path.substr(0, path.rfind('/') + 1) + relative;
    // "." and ".." segments of the path go.
    std::string tail;
    size_t q = joined.find_first_of("?#");
    if (q != std::string::npos) {
        tail = joined.substr(q);
        joined = joined.substr(0, q);
    }
    std::vector<std::string> segments;
    size_t at = 1;
    while (at <= joined.size()) {
        size_t slash = joined.find('/', at);
        std::string segment =
            joined.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    std::string out;
    for (const std::string& s : segments)
        out += "/" + s;
    if (out.empty())
        out = "/";
    return origin + out + tail;
}

HtmlLayout LayOutPage(const HtmlPage& page, int width,
                      const std::map<std::string, std::shared_ptr<Bitmap>>& images) {
    HtmlLayout layout;
    const int margin = 8;
    int y = margin;
    // The one-pixel canvas serves only to measure text.
    Bitmap scratch(1, 1);
    Canvas measure(scratch);
    for (const HtmlBlock& block : page.blocks) {
        if (block.kind == HtmlBlock::Image) {
            auto it = images.find(block.src);
            // An image that is missing, null or wider than the content width gets no box and no
            // space. Height is not checked.
            if (it == images.end() || !it->second || it->second->Width() > width - 2 * margin)
                continue;
            HtmlBox box;
            box.rect = RECT{margin, y, margin + it->second->Width(), y + it->second->Height()};
            box.image = block.src;
            layout.boxes.push_back(box);
            y = box.rect.bottom + margin;
            continue;
        }
        Font font = DefaultGuiFont();
        if (block.kind == HtmlBlock::Heading) {
            font = BoldGuiFont();
            // Level 1 gives 23 pixels and level 3 gives 17. Levels 5 and 6 are raised to the 12
            // minimum.
            font.height = std::max(12, 26 - 3 * block.level);
        }
        measure.SelectFont(font);
        int lineHeight = font.height + 5;
        int x = margin;
        // Word by word, wrapping at the view's width.
        for (const HtmlRun& run : block.runs) {
            size_t at = 0;
            while (at < run.text.size()) {
                size_t end = run.text.find(L' ', at);
                // Each word keeps its trailing blank, so its measured width includes the gap.
                end = end == std::wstring::npos ? run.text.size() : end + 1;
                std::wstring word = run.text.substr(at, end - at);
                at = end;
                SIZE size = measure.MeasureText(word);
                // A line wraps only if something is already on it, so a word wider than the view
                // stays on its own line and overflows.
                if (x + size.cx > width - margin && x > margin) {
                    x = margin;
                    y += lineHeight;
                }
                HtmlBox box;
                box.rect = RECT{x, y, x + size.cx, y + font.height + 2};
                box.text = word;
                box.font = font;
                box.color = run.href.empty() ? page.text : RGB(0, 0, 238);
                box.underline = !run.href.empty();
                box.href = run.href;
                layout.boxes.push_back(box);
                x += size.cx;
            }
        }
        // Headings get a full margin below and paragraphs half of one.
        y += lineHeight + (block.kind == HtmlBlock::Heading ? margin : margin / 2);
    }
    // height includes the last gap, giving the scrollable extent.
    layout.height = y;
    return layout;
}

void PaintPage(Canvas& dc, const HtmlPage& page, const HtmlLayout& layout, int scroll,
               const std::map<std::string, std::shared_ptr<Bitmap>>& images) {
    dc.SetBkMode(TRANSPARENT);
    for (const HtmlBox& box : layout.boxes) {
        RECT r = box.rect;
        r.Offset(0, -scroll);
        if (!box.image.empty()) {
            auto it = images.find(box.image);
            if (it != images.end() && it->second)
                dc.DrawImage(*it->second, r.left, r.top, r.Width(), r.Height());
            continue;
        }
        dc.SelectFont(box.font);
        dc.SetTextColor(box.color);
        dc.TextOut(r.left, r.top, box.text);
        if (box.underline) {
            // The underline stops short of the word's trailing blank, so the gaps between linked
            // words stay unlined.
            int trailing =
                !box.text.empty() && box.text.back() == L' ' ? dc.MeasureText(L" ").cx : 0;
            dc.FillRect(RECT{r.left, r.bottom - 1, r.right - trailing, r.bottom}, box.color);
        }
    }
    (void)page;
}

} // namespace platform
