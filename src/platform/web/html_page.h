#pragma once

// A page as the headless web view shows it: parsed with libxml2's HTML
// parser into blocks (headings, paragraphs, images) of text runs, some of
// them links; laid out top to bottom in the view's width; painted plainly.
// Enough to show an operator's login page, follow its links and see its
// pictures, not a web engine.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace platform {

struct HtmlRun {
    std::wstring text;
    std::string href; // empty: not a link
};

struct HtmlBlock {
    enum Kind { Heading, Paragraph, Image } kind = Paragraph;
    int level = 0; // headings 1..6
    std::vector<HtmlRun> runs;
    std::string src; // images
};

struct HtmlPage {
    std::wstring title;
    bool hasBackground = false;
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
    std::vector<HtmlBlock> blocks;
    bool hasRefresh = false;
    int refreshSeconds = 0;
    std::string refreshUrl; // empty: the page itself
};

// Never fails: whatever the bytes are, some page comes out.
HtmlPage ParseHtml(const std::string& bytes);

// An address relative to the page's own, made absolute ("//host", "/path",
// "path", "../path", "?query", "#fragment").
std::string ResolveUrl(const std::string& base, const std::string& relative);

// One piece of laid-out text, image or link, in the view's coordinates.
struct HtmlBox {
    RECT rect;
    std::wstring text;
    Font font;
    COLORREF color = 0;
    bool underline = false;
    std::string href;
    std::string image; // the image's address
};

struct HtmlLayout {
    std::vector<HtmlBox> boxes;
    int height = 0;
};

// Lays the page out in `width` pixels; images come from `images` by address
// and are left out where they do not fit.
HtmlLayout LayOutPage(const HtmlPage& page, int width,
                      const std::map<std::string, std::shared_ptr<Bitmap>>& images);

void PaintPage(Canvas& dc, const HtmlPage& page, const HtmlLayout& layout, int scroll,
               const std::map<std::string, std::shared_ptr<Bitmap>>& images);

} // namespace platform
