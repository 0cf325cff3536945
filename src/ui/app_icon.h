#pragma once

// The program's icon: the tray's and a minimised window's.

#include <memory>

#include "platform/bitmap.h"

namespace ui {

std::shared_ptr<platform::Bitmap> AppIcon();

} // namespace ui
