// ui-gallery OUT.png: the skinned controls on the headless desktop, in one
// screenshot. A translucent image window with its colour-keyed companion
// holding skin buttons (normal, hover, pressed, disabled, masked), and image
// progress bars at 0, 25, 50 and 100 %, horizontal and vertical, with and
// without a border.
//
// ui-gallery --gtk: the same windows on the GTK desktop, at the same places;
// prints "shown" once they are on the screen and runs until the bars'
// window is closed (Escape) or the program is ended.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/headless/headless_backend.h"
#ifdef LAUNCHER_HAVE_GTK
#include "platform/gtk/gtk_backend.h"
#endif
#include "ui/progress_ctrl_st.h"
#include "ui/skin_button.h"
#include "ui/translucent_dialog.h"

using namespace platform;
using namespace ui;

namespace {

// Pure green, passed to the companion dialog as its colour key.
const COLORREF kKey = RGB(0, 255, 0);

DialogTemplate MakeTemplate(int x, int y, int w, int h, DWORD style) {
    DialogTemplate t;
    t.style = style;
    t.x = x;
    t.y = y;
    t.cx = w;
    t.cy = h;
    return t;
}

// Packs 0xAARRGGBB without masking, so each part must be in 0..255: Argb(235, 40, 30, 140) is
// 0xEB281E8C.
uint32_t Argb(int a, int r, int g, int b) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// A rounded panel fading out at its edge, with a transparent window in it.
std::unique_ptr<Bitmap> PanelImage(int w, int h) {
    auto image = std::make_unique<Bitmap>(w, h, 0);
    image->hasAlpha = true;
    const double radius = 28;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = std::max({radius - x, 0.0, x - (w - 1 - radius)});
            double dy = std::max({radius - y, 0.0, y - (h - 1 - radius)});
            double outside = std::sqrt(dx * dx + dy * dy) - radius;
            double alpha = outside > 0 ? 0 : std::min(1.0, -outside / 6.0);
            if (x > w - 120 && x < w - 30 && y > 40 && y < 120)
                alpha = 0; // a hole: the desktop shows through
            int r = 40 + 60 * y / h, g = 30 + 40 * x / w, b = 140 + 100 * x / w;
            image->SetPixel(x, y, Argb(static_cast<int>(alpha * 235), r, g, b));
        }
    return image;
}

// A vertical gradient in integer steps: with h = 40, row 20 is halfway and the last row stops one
// step short of bottom.
std::unique_ptr<Bitmap> Face(int w, int h, COLORREF top, COLORREF bottom) {
    auto face = std::make_unique<Bitmap>(w, h);
    for (int y = 0; y < h; ++y) {
        int r = GetRValue(top) + (GetRValue(bottom) - GetRValue(top)) * y / h;
        int g = GetGValue(top) + (GetGValue(bottom) - GetGValue(top)) * y / h;
        int b = GetBValue(top) + (GetBValue(bottom) - GetBValue(top)) * y / h;
        for (int x = 0; x < w; ++x)
            face->SetPixel(x, y, ArgbFromColor(RGB(r, g, b)));
    }
    return face;
}

// The colour-keyed companion of Panel that holds the skin buttons as child controls.
class ButtonPanel : public CStandardDialog {
public:
    explicit ButtonPanel(Window* parent)
        : CStandardDialog(MakeTemplate(0, 0, 10, 10, WS_POPUP | WS_VISIBLE), kKey, parent) {}

    BOOL OnInitDialog() override {
        CStandardDialog::OnInitDialog();
        const wchar_t* captions[] = {L"Normal", L"Hover", L"Pressed", L"Disabled"};
        // Four 120×40 buttons stacked 50 px apart from y = 30, ids 201..204, each given the same
        // three faces.
        for (int i = 0; i < 4; ++i) {
            buttons[i].Create(captions[i], WS_CHILD | WS_VISIBLE,
                              RECT{30, 30 + i * 50, 150, 70 + i * 50}, this, 201 + i);
            buttons[i].SetBitmaps(Face(120, 40, RGB(90, 160, 250), RGB(30, 70, 170)),
                                  Face(120, 40, RGB(20, 50, 130), RGB(60, 120, 220)),
                                  Face(120, 40, RGB(140, 200, 255), RGB(60, 120, 220)));
            buttons[i].SetCaptionColor(RGB(255, 255, 255));
        }
        // The fourth button, "Disabled", is disabled.
        buttons[3].EnableWindow(FALSE);
        // A round button: its mask is black inside the circle, magenta outside.
        auto mask = std::make_unique<Bitmap>(60, 60, ArgbFromColor(CxSkinButton::kMaskKey));
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                if ((x - 29.5) * (x - 29.5) + (y - 29.5) * (y - 29.5) <= 29.5 * 29.5)
                    mask->SetPixel(x, y, 0xFF000000u);
        // Its rectangle is 60×60, the size of its faces and mask.
        round.Create(L"Go", WS_CHILD | WS_VISIBLE, RECT{200, 60, 260, 120}, this, 205);
        round.SetBitmaps(Face(60, 60, RGB(250, 190, 60), RGB(200, 90, 20)),
                         Face(60, 60, RGB(200, 90, 20), RGB(250, 190, 60)), nullptr, nullptr,
                         nullptr, std::move(mask), 0);
        round.SetCaptionColor(RGB(60, 20, 0));
        return TRUE;
    }

    CxSkinButton buttons[4];
    CxSkinButton round;
};

class Panel : public CTranslucentDialog {
public:
    // The image window sits at 60,80 and is not centred; its companion is made through
    // CreateCompanion.
    Panel()
        : CTranslucentDialog(MakeTemplate(60, 80, 10, 10, WS_POPUP | WS_VISIBLE),
                             PanelImage(440, 280), nullptr) {
        SetCentred(false);
    }
    CStandardDialog* CreateCompanion() override {
        auto* panel = new ButtonPanel(this);
        panel->SetImageWindow(this);
        return panel;
    }
    // Overridden to do nothing.
    void InitLayeredChildren() override {}
    // The cast holds because CreateCompanion only ever makes a ButtonPanel.
    ButtonPanel* Buttons() { return static_cast<ButtonPanel*>(Companion()); }
};

class Bars : public Dialog {
public:
    Bars()
        : Dialog(
              MakeTemplate(560, 80, 640, 420, WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME)) {
        template_.caption = L"Image progress bars";
    }
    BOOL OnInitDialog() override {
        // Horizontal bars: row 0 bordered at y = 20 + i*32, row 1 unbordered at y = 20 + (4 +
        // i)*32 (i = 2, row 1 gives 212..234). Vertical bars: bordered at x = 360 + i*32,
        // unbordered from x = 488.
        const int percents[] = {0, 25, 50, 100};
        for (int i = 0; i < 4; ++i) {
            for (int row = 0; row < 2; ++row) {
                RECT r{20, 20 + (row * 4 + i) * 32, 320, 42 + (row * 4 + i) * 32};
                Add(r, row == 0 ? WS_BORDER : 0, percents[i]);
            }
            for (int col = 0; col < 2; ++col) {
                int x = 360 + (col * 4 + i) * 32;
                Add(RECT{x, 20, x + 22, 270}, PBS_VERTICAL | (col == 0 ? WS_BORDER : 0),
                    percents[i]);
            }
        }
        return TRUE;
    }

private:
    // Every bar shares id 350 and is owned by bars_. The range is 0..1000, so 25 % is position
    // 250; the 8×8 tile has diagonal stripes, light where (x + y) % 8 < 4; only horizontal bars
    // show their percent text.
    void Add(RECT r, DWORD style, int percent) {
        auto bar = std::make_unique<CProgressCtrlST>();
        bar->Create(L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH | style, r, this, 350);
        bar->SendMessage(CCM_SETBKCOLOR, 0, RGB(11, 11, 4));
        auto tile = std::make_unique<Bitmap>(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                tile->SetPixel(
                    x, y, ArgbFromColor((x + y) % 8 < 4 ? RGB(60, 200, 90) : RGB(30, 150, 60)));
        bar->SetFillBitmap(std::move(tile), true);
        bar->SetPercentTextColor(RGB(255, 255, 250));
        bar->ShowPercentText(!(style & PBS_VERTICAL));
        bar->SetRange(0, 1000);
        bar->SetPos(percent * 10);
        bars_.push_back(std::move(bar));
    }
    std::vector<std::unique_ptr<CProgressCtrlST>> bars_;
};

} // namespace

int main(int argc, char** argv) {
    // GTK only with exactly that flag; any other single argument is the output path.
    bool gtk = argc == 2 && std::string(argv[1]) == "--gtk";
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui-gallery OUT.png | ui-gallery --gtk\n");
        return 2;
    }
    setlocale(LC_ALL, "");
    std::unique_ptr<Backend> owned;
    // Stays null under GTK, which selects the window loop instead of the screenshot.
    HeadlessBackend* headless = nullptr;
    if (gtk) {
#ifdef LAUNCHER_HAVE_GTK
        if (!GtkBackend::OpenDisplay()) {
            std::fprintf(stderr, "ui-gallery: no display\n");
            return 1;
        }
        owned = std::make_unique<GtkBackend>();
#else
        std::fprintf(stderr, "ui-gallery: built without the GTK desktop\n");
        return 1;
#endif
    } else {
        HeadlessBackend::Options options;
        options.printMessageBoxes = true;
        auto backend = std::make_unique<HeadlessBackend>(options);
        headless = backend.get();
        owned = std::move(backend);
    }
    // The raw pointer is taken before ownership moves to the desktop.
    Backend* backend = owned.get();
    Desktop& desktop = Desktop::Install(std::move(owned));
    int rc = 0;
    {
        // Both windows are destroyed at the end of this block, before Uninstall.
        Scoped<Panel> panel;
        Scoped<Bars> bars;
        if (!panel.CreateModeless() || !bars.CreateModeless()) {
            std::fprintf(stderr, "ui-gallery: the windows could not be made\n");
            rc = 1;
        } else {
            ButtonPanel* buttons = panel.Buttons();
            // Pressed is set directly, hover comes from moving the mouse 10 px into button 1, and
            // PumpUntilIdle lets both repaint before the screenshot or display.
            buttons->buttons[2].SetState(TRUE); // pressed
            RECT hover = buttons->buttons[1].GetWindowRect();
            desktop.MouseMove(POINT{hover.left + 10, hover.top + 10});
            desktop.PumpUntilIdle();
            if (headless) {
                std::unique_ptr<Bitmap> screen = headless->Screenshot();
                if (!screen->SavePng(argv[1])) {
                    std::fprintf(stderr, "ui-gallery: cannot write %s\n", argv[1]);
                    rc = 1;
                }
            } else {
#ifdef LAUNCHER_HAVE_GTK
                static_cast<GtkBackend*>(backend)->Settle(10000);
#endif
                std::printf("shown\n");
                std::fflush(stdout);
                // Runs until the bars window no longer exists.
                desktop.RunLoop([&] { return !bars.IsWindow(); });
            }
        }
    }
    Desktop::Uninstall();
    return rc;
}
