/*
 * Compile-time message ids, style and flag bits, codes and indices for the platform layer and the
 * code above it. Most are single bits meant to be combined with | and tested with &, while others
 * are plain enumerations compared by equality. Several names share one value, so a value's meaning
 * depends on the message or window it is used with.
 */
#pragma once

// Message ids, style bits, hit codes, key codes and the other constants the
// product uses, with the values its documents give. Defined here once.

#include "platform/types.h"

namespace platform {

// --- window messages ---
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_MOUSEMOVE = 0x0200;
// The left and right button messages each run down, up, double-click at consecutive values; Button
// treats a left double-click like a press.
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_SIZING = 0x0214;
// Button reads this message's lParam as the window gaining capture.
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_HOTKEY = 0x0312;
// The control messages below are offsets from WM_USER, so they mean something only to the class
// handling them; PBM_SETRANGE and TTM_ACTIVATE are both WM_USER + 1.
constexpr UINT WM_USER = 0x0400;

// --- window styles ---
constexpr DWORD WS_OVERLAPPED = 0x00000000;
// WS_TABSTOP and WS_MAXIMIZEBOX share one bit, as do WS_GROUP and WS_MINIMIZEBOX, so an & test for
// one also matches the other.
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_BORDER = 0x00800000;
// WS_CAPTION is WS_BORDER | WS_DLGFRAME, 0x00800000 | 0x00400000. A plain & test is true with only
// one of those bits set, so a full caption needs (style & WS_CAPTION) == WS_CAPTION.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD DS_SETFONT = 0x00000040;

// Extended styles are their own flag word, and their values overlap ordinary ones:
// WS_EX_TOOLWINDOW and DS_MODALFRAME are both 0x80.
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;

// --- ShowWindow / SetWindowPos ---
constexpr int SW_HIDE = 0;
// SW_ values are commands compared by equality, not bits; SW_SHOWMAXIMIZED and SW_MAXIMIZE are
// both 3.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SWP_ values are single bits that combine, e.g. SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER = 0x7.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Insertion points for SetWindowPos.
inline Window* const HWND_TOP = nullptr;
extern Window* const HWND_BOTTOM;
extern Window* const HWND_TOPMOST;
extern Window* const HWND_NOTOPMOST;

// WM_ACTIVATE states.
constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;

// These are WM_SIZE wParam kinds, compared by equality.
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;

// --- system commands ---
constexpr WPARAM SC_SIZE = 0xF000;
// System command ids step by 0x10 from SC_SIZE, so the low four bits of each are zero.
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// --- hit codes ---
constexpr LRESULT HTERROR = -2;
// Hit codes are signed: HTERROR and HTTRANSPARENT are negative and HTNOWHERE is zero.
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
// The eight sizing-border codes run from 10 to 17.
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;

// --- WM_SIZING edges ---
constexpr WPARAM WMSZ_LEFT = 1;
// Edges run 1 to 8 in the same order as HTLEFT to HTBOTTOMRIGHT, so HTLEFT + n - 1 is the hit code
// for edge n; e.g. WMSZ_TOP 3 gives 12, HTTOP.
constexpr WPARAM WMSZ_RIGHT = 2;
constexpr WPARAM WMSZ_TOP = 3;
constexpr WPARAM WMSZ_TOPLEFT = 4;
constexpr WPARAM WMSZ_TOPRIGHT = 5;
constexpr WPARAM WMSZ_BOTTOM = 6;
constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// --- mouse key flags ---
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008;

// --- virtual keys ---
constexpr int VK_LBUTTON = 0x01;
// Virtual key codes are plain values, not bits.
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LWIN = 0x5B;
// F1 to F12 are consecutive, so VK_F1 + n - 1 is the key Fn for n from 1 to 12.
constexpr int VK_F1 = 0x70;
constexpr int VK_F2 = 0x71;
constexpr int VK_F3 = 0x72;
constexpr int VK_F4 = 0x73;
constexpr int VK_F5 = 0x74;
constexpr int VK_F6 = 0x75;
constexpr int VK_F7 = 0x76;
constexpr int VK_F8 = 0x77;
constexpr int VK_F9 = 0x78;
constexpr int VK_F10 = 0x79;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;

// Hot-key modifiers combine, e.g. MOD_CONTROL | MOD_SHIFT = 0x6.
constexpr UINT MOD_ALT = 0x0001, MOD_CONTROL = 0x0002, MOD_SHIFT = 0x0004, MOD_WIN = 0x0008;

// --- dialog results ---
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// --- message boxes ---
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
// MB_TYPEMASK selects the low four bits, which hold the button set, MB_OK to MB_RETRYCANCEL (0 to
// 5).
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
// MB_ICONERROR is another name for MB_ICONHAND.
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
// 0x30 holds both the MB_ICONHAND and the MB_ICONQUESTION bits, so a plain & test for either also
// matches MB_ICONWARNING.
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;

// --- buttons ---
constexpr DWORD BS_PUSHBUTTON = 0x0;
// Button types are values in the low four bits, compared after masking with BS_TYPEMASK, not
// independent flags; e.g. BS_OWNERDRAW 0xB contains the bits of both BS_DEFPUSHBUTTON and
// BS_CHECKBOX.
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
// BN_CLICKED goes in the high word of the WM_COMMAND wParam, with the control id in the low word.
constexpr UINT BN_CLICKED = 0;
// BM_GETSTATE ORs these together: pushed, checked and focused give 0x4 | 0x1 | 0x8 = 0xD.
constexpr LRESULT BST_UNCHECKED = 0, BST_CHECKED = 1, BST_PUSHED = 0x0004, BST_FOCUS = 0x0008;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 1;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;

// --- progress bar ---
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_GETPOS = WM_USER + 8;
// 0x2001 lies above every WM_USER offset defined here, 0x401 to 0x432.
constexpr UINT CCM_SETBKCOLOR = 0x2001;
// ProgressCtrl tests PBS_VERTICAL to fill upward from the bottom instead of rightward.
constexpr DWORD PBS_SMOOTH = 0x01, PBS_VERTICAL = 0x04;

// --- static control ---
constexpr DWORD SS_BITMAP = 0x0000000E;
// IMAGE_BITMAP is the only image type StaticCtrl stores in STM_SETIMAGE.
constexpr UINT STM_SETIMAGE = 0x0172, IMAGE_BITMAP = 0;

// --- tooltip ---
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_ADDTOOL = WM_USER + 50;
constexpr UINT TTM_UPDATETIPTEXT = WM_USER + 57;
// The tooltip messages share the WM_USER space with the progress bar messages.
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;

// --- mouse tracking ---
constexpr DWORD TME_LEAVE = 0x00000002, TME_CANCEL = 0x80000000;

// --- drawing ---
constexpr DWORD SRCCOPY = 0x00CC0020;
// Canvas handles SRCAND and SRCINVERT specially and copies for any other raster code.
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
// DT_LEFT is zero, so it can't be tested with &; Canvas::DrawText falls back to left when neither
// DT_CENTER nor DT_RIGHT is set.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;
// Background modes are compared by equality; Canvas fills behind text only for OPAQUE.
constexpr int TRANSPARENT = 1, OPAQUE = 2;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
// COLOR_ values are indexes into GetSysColor, not colours themselves.
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr UINT BDR_RAISEDOUTER = 0x0001;
constexpr UINT BDR_SUNKENOUTER = 0x0002;
constexpr UINT BDR_RAISEDINNER = 0x0004;
constexpr UINT BDR_SUNKENINNER = 0x0008;
// EDGE_RAISED is 0x5 and EDGE_SUNKEN is 0xA; each sets the outer and the inner bit of one kind, so
// DrawEdge draws two rings.
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr UINT BF_LEFT = 0x0001;
constexpr UINT BF_TOP = 0x0002;
constexpr UINT BF_RIGHT = 0x0004;
constexpr UINT BF_BOTTOM = 0x0008;
// BF_RECT is all four side bits, 1 | 2 | 4 | 8.
constexpr UINT BF_RECT = 0x000F;
// Canvas draws weights of 600 and up in bold, so FW_BOLD is bold and FW_NORMAL is not.
constexpr int FW_NORMAL = 400, FW_BOLD = 700;
constexpr int CTLCOLOR_DLG = 4;

// --- layered windows ---
constexpr DWORD LWA_COLORKEY = 0x00000001, LWA_ALPHA = 0x00000002, ULW_ALPHA = 0x00000002;
constexpr BYTE AC_SRC_OVER = 0, AC_SRC_ALPHA = 1;

// --- popup menus ---
constexpr UINT MF_STRING = 0x0000;
// MF_STRING is zero, so it adds no bits when combined, e.g. MF_STRING | MF_CHECKED is just 0x8.
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RETURNCMD = 0x0100;

// --- tray icon ---
constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
// NIM_ values are commands compared by equality, while NIF_ values are bits that combine; all
// three together give 0x7.
constexpr UINT NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4;

// --- cursors ---
enum class Cursor { Arrow, SizeWE, SizeNS, SizeNWSE, SizeNESW, Hand };

} // namespace platform
