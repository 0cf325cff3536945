/*
 * Translates between GDK key values and virtual-key codes, in both directions. Letters, digits and
 * F1 to F12 are computed from their contiguous ranges; other keys come from a linear search of one
 * table that serves both directions. Several keyvals share one code, so the reverse lookup returns
 * the first table row holding that code.
 */
#include "platform/gtk/key_codes.h"

#include "platform/constants.h"

#include <gdk/gdkkeysyms.h>

namespace platform {
namespace {

struct KeyPair {
    unsigned keyval;
    int vk;
};

// Keys with a name; letters and digits follow their characters. The left
// and right variants of a modifier map to the one code the system has.
constexpr KeyPair kNamed[] = {
    {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_Tab, VK_TAB},
    {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_Shift_L, VK_SHIFT},
    {GDK_KEY_Shift_R, VK_SHIFT},
    {GDK_KEY_Control_L, VK_CONTROL},
    {GDK_KEY_Control_R, VK_CONTROL},
    {GDK_KEY_Alt_L, VK_MENU},
    {GDK_KEY_Alt_R, VK_MENU},
    {GDK_KEY_Pause, VK_PAUSE},
    {GDK_KEY_Caps_Lock, VK_CAPITAL},
    {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE},
    {GDK_KEY_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT},
    {GDK_KEY_End, VK_END},
    {GDK_KEY_Home, VK_HOME},
    {GDK_KEY_Left, VK_LEFT},
    {GDK_KEY_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},
    {GDK_KEY_Down, VK_DOWN},
    {GDK_KEY_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE},
    {GDK_KEY_Super_L, VK_LWIN},
    {GDK_KEY_Num_Lock, VK_NUMLOCK},
    {GDK_KEY_Scroll_Lock, VK_SCROLL},
};

} // namespace

int VirtualKeyFromKeyval(unsigned keyval) {
    // Both cases map to the upper-case code: GDK_KEY_c and GDK_KEY_C both give 'C'.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return static_cast<int>('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return static_cast<int>('A' + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return static_cast<int>('0' + (keyval - GDK_KEY_0));
    // Only F1 to F12 are covered; higher function keys fall through to the table, find nothing and
    // give 0.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
    for (const KeyPair& k : kNamed)
        if (k.keyval == keyval)
            return k.vk;
    return 0;
}

unsigned KeyvalFromVirtualKey(int vk) {
    // Letters map to the lower-case keyval, so 'A' gives GDK_KEY_a, which maps back to 'A'.
    if (vk >= 'A' && vk <= 'Z')
        return GDK_KEY_a + static_cast<unsigned>(vk - 'A');
    if (vk >= '0' && vk <= '9')
        return GDK_KEY_0 + static_cast<unsigned>(vk - '0');
    if (vk >= VK_F1 && vk <= VK_F12)
        return GDK_KEY_F1 + static_cast<unsigned>(vk - VK_F1);
    // The first matching row wins: VK_TAB gives GDK_KEY_Tab (not ISO_Left_Tab), VK_SHIFT gives
    // Shift_L, and VK_RETURN gives Return.
    for (const KeyPair& k : kNamed)
        if (k.vk == vk)
            return k.keyval;
    return 0;
}

} // namespace platform
